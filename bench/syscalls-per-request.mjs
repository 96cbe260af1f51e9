// System calls of the program per relayed request: a relay (the npm `ws`
// server) keeps IN_FLIGHT GETs of a 1 KiB answer from a Node provider under
// way (by default one at a time, each sent once the answer to the one before
// has come back), while strace counts the program's calls. Needs strace, and
// the end-to-end tests' npm packages (npm ci).
//
//   QV_BIN=build/quorvel-connector node bench/syscalls-per-request.mjs [REQUESTS] [IN_FLIGHT]
//
// QV_STRACE_ARGS replaces strace's options (default "-f -c"; "-f -tt" shows
// every call in turn).
//
// The counts include whatever the loop does between requests; epoll_wait's
// looks that do not wait move with timing from run to run.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { startConnector, startRelay, startProvider } from '../tests/e2e/lib/peers.mjs';

const requests = Number(process.argv[2] ?? 300);
const inFlight = Number(process.argv[3] ?? 1);
const provider = await startProvider({
  models: ['m'],
  handler(req, res) {
    if (req.url === '/v1/models') return res.end(JSON.stringify({ data: [{ id: 'm' }] }));
    return res.end('x'.repeat(1024));
  },
});
const relay = await startRelay();
const connector = startConnector(['--connection-key', 'k', '--provider', provider.url, '--server', relay.url]);
try {
  const conn = await relay.nextConnection(15000);
  await conn.next(15000);  // the register message
  const strace = spawn('strace', [...(process.env.QV_STRACE_ARGS ?? '-f -c').split(' '), '-p', String(connector.proc.pid)], { stdio: ['ignore', 'inherit', 'pipe'] });
  let summary = '';
  strace.stderr.on('data', (chunk) => { summary += chunk; });
  await new Promise((r) => setTimeout(r, 1000));  // strace attached
  let sent = 0;
  const ask = () => conn.send({ type: 'request', id: `g${sent++}`, method: 'GET', path: '/small' });
  while (sent < Math.min(inFlight, requests)) ask();
  for (let answered = 0; answered < requests; answered++) {
    const answer = await conn.next(15000);
    if (answer.status !== 200) throw new Error(`request ${answer.id}: ${answer.raw}`);
    if (sent < requests) ask();
  }
  strace.kill('SIGINT');
  await once(strace, 'exit');
  console.log(`${requests} requests, ${inFlight} at a time; calls per request = calls / ${requests}`);
  console.log(summary.trim());
} finally {
  await connector.stop();
  await relay.close();
  await provider.close();
}
