// The relay and the provider reached by host names that go through the
// system's resolver, as every deployment gives them. A lookup's descriptors
// come and go beside the connections' own, and the numbers the system hands
// out again must never leave a connection unwatched. The fault this guards
// against came and went from run to run, so each case starts several fresh
// programs in a row, and each carries a burst of concurrent requests over
// several provider connections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import {
  startConnector, startRelay, startProvider, startDnsServer, DNS_NAMES, NAMES, NO_NAMES, SECRET,
} from './lib/peers.mjs';
import { makeCa } from './lib/tls.mjs';

const KEY = SECRET.connectionKey;
const MODELS = ['named-a', 'named-b'];
const FRESH_PROGRAMS = 6;
const BURST = 24;
// Every step of a working attempt takes milliseconds; a watch lost on the
// relay side shows as the 45 s dial limit, on the provider side as a request
// that is never answered.
const STEP_MS = 15000;

// Echoes POST bodies after a short delay, so that a burst needs several
// connections at once.
function echoProvider(host) {
  return startProvider({
    models: MODELS,
    host,
    handler(req, res, body) {
      if (req.url === '/v1/models') return res.end(JSON.stringify({ data: MODELS.map((id) => ({ id })) }));
      setTimeout(() => res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body), 5);
      return undefined;
    },
  });
}

// One fresh program: it must register with the models, then answer a burst of
// requests, each with its own body.
async function oneProgram(relay, provider, env, round, nameserver) {
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], {
    env,
    byName: true,
    nameserver,
  });
  let step = 'the connection';
  try {
    const conn = await relay.nextConnection(STEP_MS);
    step = 'the register message';
    assert.deepEqual(await conn.next(STEP_MS), { type: 'register', key: KEY, models: MODELS });
    const bodies = new Map();
    for (let i = 0; i < BURST; i++) {
      const id = `r${round}-${i}`;
      const body = Buffer.from(`${id} `.repeat(1 + i * 40));
      bodies.set(id, body);
      conn.send({ type: 'request', id, method: 'POST', path: '/echo', body: body.toString('base64') });
    }
    const answers = new Map();
    step = 'the answers';
    while (answers.size < BURST) {
      const m = await conn.next(STEP_MS);
      assert.ok(!answers.has(m.id), `${m.id} answered twice`);
      answers.set(m.id, m);
    }
    for (const [id, body] of bodies) {
      const m = answers.get(id);
      assert.equal(m.status, 200, `${id}: ${m.raw}`);
      assert.ok(Buffer.from(m.body, 'base64').equals(body), `${id}: another body`);
    }
    const messages = connector.stderr.messages();
    assert.deepEqual(messages, [`advertising models: [${MODELS.join(' ')}]`, `connected to server ${relay.url}`]);
  } catch (e) {
    e.message = `program ${round + 1}, waiting for ${step}: ${e.message}\nits log:\n${connector.stderr.lines.join('\n')}`;
    throw e;
  } finally {
    await connector.stop();
  }
}

// Names from the program's /etc/hosts, which the resolver reads itself, and
// names that only DNS knows, whose every lookup goes out over the resolver's
// own sockets, which come and go beside the connections.
const NAME_SOURCES = [
  { source: '/etc/hosts', names: NAMES },
  { source: 'DNS', names: DNS_NAMES, dns: true },
];

for (const { source, names, dns: needsDns } of NAME_SOURCES) {
  test(`relay and provider by names from ${source}: fresh programs connect and answer every time`, { skip: NO_NAMES }, async (t) => {
    const ca = makeCa({ names: [names.relay] });
    const dns = needsDns ? await startDnsServer() : null;
    const provider = await echoProvider(names.provider);
    const relays = {
      ws: await startRelay({ host: names.relay }),
      wss: await startRelay({ host: names.relay, tls: { cert: ca.cert, key: ca.key } }),
    };
    try {
      for (const [scheme, relay] of Object.entries(relays)) {
        await t.test(`over ${scheme}`, async () => {
          for (let round = 0; round < FRESH_PROGRAMS; round++) {
            await oneProgram(relay, provider, { SSL_CERT_FILE: ca.caFile }, round, dns?.address);
          }
        });
      }
    } finally {
      for (const relay of Object.values(relays)) await relay.close();
      await provider.close();
      await dns?.close();
      ca.remove();
    }
  });
}

// localhost is two addresses, ::1 and 127.0.0.1, tried in turn: the second
// attempt often gets the descriptor number of the first, which was closed
// without a word to anyone.
test('localhost with nothing listening fails as fast as each of its addresses', async () => {
  const closed = net.createServer().listen(0, '127.0.0.1');
  await once(closed, 'listening');
  const { port } = closed.address();
  await new Promise((r) => closed.close(r));
  const relay = await startRelay();
  const started = Date.now();
  const connector = startConnector(['--connection-key', KEY, '--provider', `http://localhost:${port}`, '--server', relay.url]);
  try {
    const line = await connector.stderr.waitFor(/disconnected: /, 10000);
    const waited = Date.now() - started;
    assert.match(line, new RegExp(`disconnected: fetch models: Get "http://localhost:${port}/v1/models": .+ - retrying in 5s$`));
    assert.doesNotMatch(line, /timed? ?out/i);
    assert.ok(waited < 10000, `failed only after ${waited} ms`);
  } finally {
    await connector.stop();
    await relay.close();
  }
});
