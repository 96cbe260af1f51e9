// The command line of the real program: the command word, the options, the
// key check, and the first rounds of the reconnect loop. Everything must appear
// on standard error, nothing on standard output, and the program must never
// wait for standard input (it is kept open here).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import { once } from 'node:events';
import { BIN, SECRET, secretsIn, assertNoSecret } from './lib/peers.mjs';

const STAMP = String.raw`\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} `;
const KEY_REQUIRED = new RegExp(`^${STAMP}--connection-key is required\n$`);
const DISCONNECTED = new RegExp(`^${STAMP}disconnected: .+ - retrying in 5s$`);

const LISTING =
  'Usage of connector:\n' +
  '  -connection-key string\n' +
  '    \tsecret key for this connector\n' +
  '  -provider string\n' +
  '    \tlocal provider base URL (e.g. http://localhost:11434) (default "http://localhost:11434")\n' +
  '  -server string\n' +
  '    \tserver WebSocket URL (default "wss://relay.quorvel.example/ws")\n' +
  '  -upstream-key string\n' +
  '    \tAPI key to inject into upstream requests (e.g. OpenRouter key)\n';

// Starts the program with stdin left open; resolves once it has exited, and
// fails if a key or password it was given shows in its output.
function run(args) {
  const child = spawn(BIN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const safety = setTimeout(() => child.kill('SIGKILL'), 30000);
  return new Promise((resolve, reject) => {
    child.on('close', (code, signal) => {
      clearTimeout(safety);
      child.stdin.destroy();
      try {
        assertNoSecret(stderr + stdout, secretsIn(args), 'the output');
        resolve({ code, signal, stdout, stderr });
      } catch (e) {
        reject(e);
      }
    });
  });
}

// A TCP listener that counts connections and drops each at once: it stands for
// the provider and the relay server, so that a test can tell whether the
// program reached out at all.
async function countingListener() {
  const server = net.createServer((socket) => {
    server.connections += 1;
    socket.destroy();
  });
  server.connections = 0;
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return server;
}

const exitRows = [
  { name: 'no command word', args: [], code: 1, stderr: 'usage: quorvel-connector connector [flags]\n' },
  { name: 'command word in another case', args: ['Connector'], code: 1, stderr: 'unknown command: Connector\n' },
  { name: 'longer command word', args: ['connectors', '-h'], code: 1, stderr: 'unknown command: connectors\n' },
  { name: 'option before the command word', args: ['-h', 'connector'], code: 1, stderr: 'unknown command: -h\n' },
  { name: 'empty command word', args: [''], code: 1, stderr: 'unknown command: \n' },
  { name: '-h', args: ['connector', '-h'], code: 0, stderr: LISTING },
  { name: '--help', args: ['connector', '--help'], code: 0, stderr: LISTING },
  { name: '-help=1 after a key', args: ['connector', '-connection-key', SECRET.connectionKey, '-help=1'], code: 0, stderr: LISTING },
  { name: 'undefined option', args: ['connector', '-x'], code: 2, stderr: 'flag provided but not defined: -x\n' + LISTING },
  { name: 'undefined option with a value', args: ['connector', '--x=1'], code: 2, stderr: 'flag provided but not defined: -x\n' + LISTING },
  { name: 'option without its value', args: ['connector', '-connection-key'], code: 2, stderr: 'flag needs an argument: -connection-key\n' + LISTING },
  { name: 'three dashes', args: ['connector', '---k'], code: 2, stderr: 'bad flag syntax: ---k\n' + LISTING },
  { name: 'name starting with =', args: ['connector', '-=v', '-h'], code: 2, stderr: 'bad flag syntax: -=v\n' + LISTING },
];

for (const row of exitRows) {
  test(`${row.name}: exit status ${row.code} and the exact message`, async () => {
    const got = await run(row.args);
    assert.equal(got.stderr, row.stderr);
    assert.equal(got.code, row.code);
    assert.equal(got.stdout, '');
  });
}

test('an empty connection key ends the program before any network activity', async (t) => {
  const peer = await countingListener();
  t.after(() => peer.close());
  const where = `127.0.0.1:${peer.address().port}`;
  const reach = ['-provider', `http://${where}`, '-server', `ws://${where}/ws`];
  const cases = [
    [],
    ['-connection-key='],
    ['-connection-key', ''],
    [`-connection-key=${SECRET.connectionKey}`, '--connection-key='],
    // Parsing stops at a word, so the key after it is never read.
    ['word', '-connection-key', SECRET.connectionKey],
    ['-', '-connection-key', SECRET.connectionKey],
  ];
  for (const extra of cases) {
    const got = await run(['connector', ...reach, ...extra]);
    assert.match(got.stderr, KEY_REQUIRED, JSON.stringify(extra));
    assert.equal(got.code, 1, JSON.stringify(extra));
    assert.equal(got.stdout, '');
  }
  assert.equal(peer.connections, 0);
});

// Starts the connector, waits for two "disconnected" lines (the second one
// proves the loop goes on after its wait), then ends it.
async function twoRounds(args) {
  const child = spawn(BIN, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  const exited = once(child, 'close');
  const twoLines = new Promise((resolve) => {
    child.stderr.on('data', (d) => {
      stderr += d;
      if (stderr.split('\n').length > 2) resolve();
    });
  });
  const safety = setTimeout(() => child.kill('SIGKILL'), 40000);
  await Promise.race([twoLines, exited]);
  child.kill('SIGKILL');
  await exited;
  clearTimeout(safety);
  child.stdin.destroy();
  assertNoSecret(stderr + stdout, secretsIn(args), 'the output');
  return { stdout, lines: stderr.split('\n').slice(0, 2) };
}

test('a started connector logs every failed attempt and tries again', { timeout: 60000 }, async (t) => {
  const peer = await countingListener();
  t.after(() => peer.close());
  const where = `127.0.0.1:${peer.address().port}`;
  // A key of blanks is a key; words after the options are ignored. Neither
  // the upstream key nor the provider's password shows in the log.
  const got = await twoRounds([
    'connector', '-provider', `http://u:${SECRET.providerPassword}@${where}`, '--server', `ws://${where}/ws`,
    '-connection-key', '   ', `--upstream-key=${SECRET.upstreamKey}`, 'left', 'over',
  ]);
  assert.equal(got.lines.length, 2, `stderr so far: ${got.lines.join('\n')}`);
  for (const line of got.lines) assert.match(line, DISCONNECTED);
  assert.equal(got.stdout, '');
});
