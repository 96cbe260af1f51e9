// Many relay connections in a row, each carrying a batch of work and then
// dropped, against a real `ws` relay and a node:http provider, with the
// connector's descriptors and memory read from /proc at the same moment of
// every cycle. Used by the end-to-end test (tests/e2e/resources.test.mjs, a
// few dozen requests per connection) and by the long soak (scripts/soak).
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import net from 'node:net';
import { once } from 'node:events';
import { startConnector, startRelay, startProvider, withTimeout } from './peers.mjs';

const KEY = 'reconnect-cycles-key';
const MODEL = 'cycle-model';
// Codes a relay may send in a close frame.
const CLOSE_CODES = [1000, 1001, 1003, 1008, 1011, 3000, 4000, 4999];
// How a connection ends, in turn: the relay drops it without a close frame, it
// closes it with a close frame, or it sends a last few requests and drops it at
// once, so that they reach the connector (if at all) after the drop.
const DROPS = ['terminate', 'close frame', 'requests, then terminate'];

// Small seeded generator, so that a failing run can be repeated.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Sockets of /proc/net/tcp{,6} by inode: the local and remote ports.
function tcpSockets() {
  const byInode = new Map();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text;
    try {
      text = readFileSync(table, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10) continue;
      const port = (address) => parseInt(address.split(':')[1], 16);
      byInode.set(f[9], { localPort: port(f[1]), remotePort: port(f[2]) });
    }
  }
  return byInode;
}

// What the process holds now: its descriptors by kind (TCP sockets by the peer
// they lead to), its resident memory and its threads.
export function sampleProcess(pid, { relayPort, providerPort }) {
  const tcp = tcpSockets();
  const fds = { total: 0, relay: 0, provider: 0, otherTcp: 0, otherSockets: 0, notSockets: 0 };
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    let link;
    try {
      link = readlinkSync(`/proc/${pid}/fd/${fd}`);
    } catch {
      continue; // closed while we looked
    }
    fds.total++;
    const inode = /^socket:\[(\d+)\]$/.exec(link)?.[1];
    if (inode === undefined) fds.notSockets++;
    else if (!tcp.has(inode)) fds.otherSockets++;
    else if (tcp.get(inode).remotePort === relayPort) fds.relay++;
    else if (tcp.get(inode).remotePort === providerPort) fds.provider++;
    else fds.otherTcp++;
  }
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { fds, rssKiB: field('VmRSS'), threads: field('Threads') };
}

export function formatSample(s) {
  const f = s.fds;
  return (
    `fds ${f.total} (relay ${f.relay}, provider ${f.provider}, other tcp ${f.otherTcp}, ` +
    `other sockets ${f.otherSockets}, not sockets ${f.notSockets}), RSS ${(s.rssKiB / 1024).toFixed(1)} MiB, threads ${s.threads}`
  );
}

// A port on 127.0.0.1 where nothing listens.
async function closedPort() {
  const server = net.createServer().listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// The provider: the model listing, GET answers, POST echoes, answers held
// until released, connections reset before any answer, and redirects to a port
// that refuses connections. Idle connections stay open for as long as the
// connector keeps them, so the connector's pool alone decides how many remain.
async function startCycleProvider() {
  const refusingPort = await closedPort();
  const held = [];
  let unfinished = 0;
  let idle = null;
  const finished = () => {
    if (--unfinished === 0 && idle) idle();
  };
  const provider = await startProvider({
    handler: (req, res, body) => {
      unfinished++;
      res.on('close', finished);
      const path = req.url.split('?')[0];
      if (path === '/v1/models') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: [{ id: MODEL, object: 'model' }] }));
      } else if (path === '/get') {
        res.writeHead(200, { 'Content-Type': 'text/plain' }).end(`got ${req.url}`);
      } else if (path === '/echo') {
        res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body);
      } else if (path === '/hold') {
        held.push(() => res.writeHead(200).end(`late ${req.url}`));
      } else if (path === '/reset') {
        req.socket.destroy();
      } else if (path === '/refused') {
        res.writeHead(307, { Location: `http://127.0.0.1:${refusingPort}/gone` }).end();
      } else {
        res.writeHead(404).end();
      }
    },
  });
  provider.server.keepAliveTimeout = 0;
  return {
    provider,
    heldCount: () => held.length,
    releaseHeld() {
      for (const answer of held.splice(0)) answer();
    },
    // Resolves once every request the provider has taken is answered or reset.
    settled(ms) {
      if (unfinished === 0) return Promise.resolve();
      return withTimeout(new Promise((resolve) => (idle = resolve)), ms, `${unfinished} provider answers`);
    },
  };
}

// The batch of one connection: `requests` requests, of which `held` stay with
// the provider until the connection is gone. Each entry says what its answer
// must be.
function makeBatch(cycle, requests, held, rand) {
  const batch = [];
  for (let i = 0; i < requests; i++) {
    const id = `c${cycle}-r${i}`;
    if (i < held) {
      batch.push({ id, msg: { method: i % 2 ? 'POST' : 'GET', path: '/hold', query: `id=${id}`, body: 'aGVsZA==' }, held: true });
      continue;
    }
    const kind = Math.floor(rand() * 10);
    if (kind < 4) {
      batch.push({ id, msg: { method: 'GET', path: '/get', query: `id=${id}` }, status: 200, body: Buffer.from(`got /get?id=${id}`) });
    } else if (kind < 8) {
      const body = Buffer.alloc(1 + Math.floor(rand() * 32 * 1024), id);
      batch.push({ id, msg: { method: 'POST', path: '/echo', body: body.toString('base64') }, status: 200, body });
    } else if (kind < 9) {
      batch.push({ id, msg: { method: 'POST', path: '/reset', body: 'cmVzZXQ=' }, error: /^upstream: Post "http:\/\/127\.0\.0\.1:\d+\/reset": / });
    } else {
      batch.push({ id, msg: { method: 'GET', path: '/refused' }, error: /^upstream: Get "http:\/\/127\.0\.0\.1:\d+\/gone": / });
    }
  }
  return batch;
}

function checkAnswer(want, got) {
  if (want.error) {
    assert.equal(got.status, undefined, `${want.id}: ${JSON.stringify(got).slice(0, 200)}`);
    assert.match(got.error ?? '', want.error, want.id);
  } else {
    assert.equal(got.status, want.status, `${want.id}: ${got.error ?? ''}`);
    assert.ok(Buffer.from(got.body ?? '', 'base64').equals(want.body), `${want.id}: the body differs`);
  }
}

// Reads every message of one connection; a response for an id that is not
// of this connection, or a second one for the same id, fails the run.
function collectResponses(conn, ids) {
  const answers = new Map();
  const waiters = [];
  let failure = null;
  conn.messages.consume(({ text }) => {
    try {
      const m = JSON.parse(text);
      assert.equal(m.type, 'response', `a message that is not a response: ${text.slice(0, 200)}`);
      assert.ok(ids.has(m.id), `a response for ${m.id}, which was not asked on this connection`);
      assert.ok(!answers.has(m.id), `a second response for ${m.id}`);
      answers.set(m.id, m);
    } catch (e) {
      failure ??= e;
    }
    for (const w of waiters.splice(0)) w();
  });
  return {
    answers,
    failure: () => failure,
    async waitFor(count, ms) {
      const done = () => failure || answers.size >= count;
      await withTimeout(
        (async () => {
          while (!done()) await new Promise((r) => waiters.push(r));
        })(),
        ms,
        `${count} responses (${answers.size} so far)`,
      );
      if (failure) throw failure;
    },
  };
}

// Runs a warm-up connection and then `reconnects` more, each carrying
// `requests` requests (`held` of them still at the provider when the connection
// ends) and some pings, and ending in one of the DROPS. The connector is
// sampled whenever it registers after a drop: the first sample (after the
// warm-up connection) is the baseline, the last one comes `reconnects` drops
// later. `report` receives a line per sample. Returns the figures; throws on a
// lost, doubled or misplaced answer or a wait beyond its limit.
export async function runReconnectCycles({ reconnects, requests, held, seed = Date.now() % 1e9, report = () => {}, timeoutMs = 60000 }) {
  const rand = random(seed);
  const relay = await startRelay();
  const { provider, heldCount, releaseHeld, settled } = await startCycleProvider();
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url]);
  const ports = { relayPort: relay.port, providerPort: provider.port };
  const figures = { seed, requestsSent: 0, answered: 0, droppedWithConnection: 0, pings: 0, drops: {}, samples: [], gapsMs: [] };
  try {
    let conn = await relay.nextConnection(timeoutMs);
    for (let cycle = 0; cycle <= reconnects + 1; cycle++) {
      const register = await conn.next(timeoutMs);
      assert.equal(register.type, 'register');
      assert.equal(register.key, KEY);
      assert.deepEqual(register.models, [MODEL]);
      if (cycle > 0) {
        const sample = sampleProcess(connector.proc.pid, ports);
        figures.samples.push(sample);
        report(`${cycle === 1 ? 'baseline' : `after ${cycle - 1} reconnects`}: ${formatSample(sample)}`);
      }
      if (cycle === reconnects + 1) break;

      const batch = makeBatch(cycle, requests, held, rand);
      const drop = DROPS[cycle % DROPS.length];
      const late = drop === 'requests, then terminate' ? makeBatch(`${cycle}-late`, 5, 0, rand) : [];
      const responses = collectResponses(conn, new Set([...batch, ...late].map((b) => b.id)));
      for (const b of batch) {
        conn.send({ type: 'request', id: b.id, headers: { 'X-Cycle': String(cycle) }, ...b.msg });
        if (rand() < 0.02) {
          conn.ws.ping(Buffer.from(`p${cycle}`));
          figures.pings++;
        }
      }
      figures.requestsSent += batch.length;
      const answerable = batch.filter((b) => !b.held);
      await responses.waitFor(answerable.length, timeoutMs);
      for (const b of answerable) checkAnswer(b, responses.answers.get(b.id));
      figures.answered += answerable.length;
      await withTimeout(
        (async () => {
          while (heldCount() < held) await new Promise((r) => setTimeout(r, 10));
        })(),
        timeoutMs,
        `${held} held requests at the provider`,
      );

      // The drop, with the held requests still in flight.
      figures.drops[drop] = (figures.drops[drop] ?? 0) + 1;
      if (drop === 'close frame') {
        conn.ws.close(CLOSE_CODES[Math.floor(rand() * CLOSE_CODES.length)]);
      } else {
        for (const b of late) conn.send({ type: 'request', id: b.id, ...b.msg });
        figures.requestsSent += late.length;
        conn.ws.terminate();
      }
      const closed = await withTimeout(conn.closed, timeoutMs, 'the relay connection to close');
      releaseHeld();
      figures.droppedWithConnection += held + late.length;
      if (responses.failure()) throw responses.failure();

      const next = await relay.nextConnection(timeoutMs);
      figures.gapsMs.push(next.openedAt - closed.at);
      await settled(timeoutMs);
      // The provider's record of every request would keep every body.
      provider.requests.length = 0;
      conn = next;
    }
    // The connector is still alive and was never restarted.
    assert.equal(connector.proc.exitCode, null, 'the connector ended');
    assert.equal(connector.proc.signalCode, null, 'the connector was killed');
    figures.writeErrors = connector.stderr.messages().filter((m) => m.startsWith('write error for request')).length;
    figures.disconnects = connector.stderr.messages().filter((m) => m.startsWith('disconnected: ')).length;
    return figures;
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
}

// One paragraph of what a run did and what it measured.
export function describeRun(figures) {
  const [baseline] = figures.samples;
  const final = figures.samples.at(-1);
  return [
    `seed ${figures.seed}: ${figures.requestsSent} requests sent, ${figures.answered} answered while their connection was up (0 lost), ` +
      `${figures.droppedWithConnection} in flight at a drop (${figures.writeErrors} of them logged as write errors), ` +
      `${figures.pings} pings, drops ${JSON.stringify(figures.drops)}, next attempt ${Math.min(...figures.gapsMs)}..${Math.max(...figures.gapsMs)} ms after a drop`,
    `baseline: ${formatSample(baseline)}`,
    `final:    ${formatSample(final)}`,
  ];
}

// The checks of a run: every drop was followed by a new attempt 5 s later, and
// the last sample holds what the baseline held. Provider connections are
// curl's idle pool: each of the requests in flight at once may leave one
// behind, and the pool keeps at most 100. `rssGrowthKiB` bounds the growth of
// resident memory from the baseline.
export function assertBackAtBaseline(figures, { reconnects, requests, rssGrowthKiB }) {
  const [baseline] = figures.samples;
  const final = figures.samples.at(-1);
  assert.equal(figures.disconnects, reconnects + 1);
  figures.gapsMs.forEach((gap, i) =>
    assert.ok(gap >= 4500 && gap <= 8000, `the new attempt after drop ${i + 1} came ${gap} ms after it`),
  );
  assert.equal(final.fds.relay, 1, 'relay connections');
  assert.equal(final.fds.otherTcp, 0, 'connections to neither relay nor provider');
  assert.equal(final.fds.notSockets, baseline.fds.notSockets, 'descriptors that are not sockets');
  assert.equal(final.fds.otherSockets, baseline.fds.otherSockets, 'local sockets');
  assert.equal(final.threads, baseline.threads, 'threads');
  assert.ok(final.fds.provider <= Math.min(requests, 100), `${final.fds.provider} provider connections`);
  const growth = final.rssKiB - baseline.rssKiB;
  assert.ok(growth <= rssGrowthKiB, `RSS grew by ${growth} KiB, more than ${rssGrowthKiB} KiB`);
}
