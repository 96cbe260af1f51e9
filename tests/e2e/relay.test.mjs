// The relay connection as a real relay server and a real provider see it:
// discovery, the opening handshake, registration, pings, close frames and the
// 5-second reconnect.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { once } from 'node:events';
import { startConnector, startRelay, startProvider, withTimeout, SECRET } from './lib/peers.mjs';

const KEY = SECRET.connectionKey;

async function withPeers({ models, handler } = {}, body) {
  const relay = await startRelay();
  const provider = await startProvider({ models, handler });
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url]);
  try {
    await body({ relay, provider, connector });
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
}

test('registers with the key and the models in the provider order, then logs the connection', async () => {
  await withPeers({ models: ['a', 'a', '', ''] }, async ({ relay, connector }) => {
    const conn = await relay.nextConnection();
    const register = await conn.next();
    assert.equal(register.raw, `{"type":"register","key":"${KEY}","models":["a","a","",""]}\n`);
    await connector.stderr.waitFor(/connected to server /);
    const messages = connector.stderr.messages();
    assert.deepEqual(messages, ['advertising models: [a a  ]', `connected to server ${relay.url}`]);
    assert.equal(connector.stdout, '');
    assert.ok(!messages.join('\n').includes(KEY), 'the key is never logged');

    // The upgrade request carries exactly six fields.
    const names = conn.request.rawHeaders.filter((_, i) => i % 2 === 0).map((n) => n.toLowerCase());
    assert.deepEqual(names.sort(), ['connection', 'host', 'sec-websocket-key', 'sec-websocket-version', 'upgrade', 'user-agent']);
    assert.equal(conn.request.headers.host, `127.0.0.1:${relay.port}`);
  });
});

test('answers a ping with the same payload and drops every message that is not a request', async () => {
  await withPeers({}, async ({ relay }) => {
    const conn = await relay.nextConnection();
    await conn.next(); // register
    conn.ws.ping('p-123');
    assert.equal((await conn.pongs.next(5000, 'a pong')).toString(), 'p-123');
    for (const type of ['register', 'response', 'Request', '']) conn.send({ type, id: `dropped-${type}` });
    conn.send('null');
    conn.send('{}');
    conn.send({ type: 'request', id: 'r1', method: 'GET', path: '/v1/models' });
    const answer = await conn.next();
    assert.equal(answer.type, 'response');
    assert.equal(answer.id, 'r1', 'the first answer is the one to the request; nothing else was answered');
  });
});

test('a close frame is answered with the same code and no reason, and the next attempt follows 5 s later', async () => {
  await withPeers({}, async ({ relay, provider, connector }) => {
    const first = await relay.nextConnection();
    await first.next();
    first.ws.close(1000, 'bye');
    const closed = await first.closed;
    assert.equal(closed.code, 1000);
    assert.equal(closed.reason, '');
    await connector.stderr.waitFor(/disconnected: /);
    assert.ok(connector.stderr.messages().includes('disconnected: read: websocket: close 1000 (normal): bye - retrying in 5s'));

    const second = await relay.nextConnection(15000);
    const waited = second.openedAt - closed.at;
    assert.ok(waited >= 4900 && waited < 9000, `the next attempt came ${waited} ms after the close`);
    assert.equal((await second.next()).type, 'register');
    assert.equal(provider.requests.filter((r) => r.url === '/v1/models').length, 2, 'discovery is repeated');
  });
});

test('a connection dropped without a close frame ends the attempt as an abnormal closure', async () => {
  await withPeers({}, async ({ relay, connector }) => {
    const conn = await relay.nextConnection();
    await conn.next();
    conn.ws.terminate();
    await connector.stderr.waitFor(/disconnected: /);
    assert.ok(
      connector.stderr
        .messages()
        .includes('disconnected: read: websocket: close 1006 (abnormal closure): unexpected EOF - retrying in 5s'),
    );
  });
});

test('discovery accepts any status and refuses listings without models, without dialling', async (t) => {
  // A listing whose body is never ended is read as far as its first JSON
  // value; the connection it came on is closed, not kept half-read.
  const leftOpen = (...pieces) => (res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    pieces.forEach((piece, i) => setTimeout(() => res.write(piece), 100 * i));
  };
  const cases = [
    { name: '404 with models', status: 404, body: '{"data":[{"id":"m"}]}', log: 'advertising models: [m]', models: ['m'] },
    { name: 'body left open', answer: leftOpen('{"data":[{"id":"open"}]}'), log: 'advertising models: [open]', models: ['open'] },
    { name: 'body left open, listing in pieces', answer: leftOpen('{"data":[{"id":"a"},{"i', 'd":"b]\\\\"}]}\n{"data":'), log: 'advertising models: [a b]\\]', models: ['a', 'b]\\'] },
    { name: 'HTML', status: 200, body: '<html></html>', log: "disconnected: fetch models: invalid character '<' looking for beginning of value - retrying in 5s" },
    { name: 'empty', status: 200, body: '', log: 'disconnected: fetch models: EOF - retrying in 5s' },
    { name: 'cut', status: 200, body: '{"data":[', log: 'disconnected: fetch models: unexpected EOF - retrying in 5s' },
    { name: 'null', status: 200, body: 'null', log: 'disconnected: provider returned no models - retrying in 5s' },
    { name: 'empty object', status: 200, body: '{}', log: 'disconnected: provider returned no models - retrying in 5s' },
    { name: 'empty list', status: 500, body: '{"data":[]}', log: 'disconnected: provider returned no models - retrying in 5s' },
    { name: 'case-insensitive keys', status: 200, body: '{"DATA":[{"ID":"x"}]} trailing', log: 'advertising models: [x]', models: ['x'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let closed;
      const handler = (req, res) => {
        closed = once(req.socket, 'close');
        if (c.answer) c.answer(res);
        else res.writeHead(c.status, { 'Content-Type': 'application/json' }).end(c.body);
      };
      await withPeers({ handler }, async ({ relay, connector }) => {
        await connector.stderr.waitFor(new RegExp(c.log.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
        if (c.log.startsWith('disconnected')) assert.equal(relay.all.length, 0, 'no dial after a failed discovery');
        if (c.models) assert.deepEqual((await (await relay.nextConnection()).next()).models, c.models);
        if (c.answer) await withTimeout(closed, 5000, 'the connector to close the half-read connection');
      });
    });
  }
});

test('an unreachable provider and bad server URLs end each attempt with the step that failed', async (t) => {
  const relay = await startRelay();
  const provider = await startProvider();
  const plain = http.createServer((req, res) => res.writeHead(200).end('hello'));
  plain.listen(0, '127.0.0.1');
  await once(plain, 'listening');
  const cases = [
    { args: ['--provider', 'http://127.0.0.1:1', '--server', relay.url], log: /^disconnected: fetch models: Get "http:\/\/127\.0\.0\.1:1\/v1\/models": .+ - retrying in 5s$/ },
    { args: ['--provider', `http://user:${SECRET.providerPassword}@127.0.0.1:1`, '--server', relay.url], log: /^disconnected: fetch models: Get "http:\/\/user:\*\*\*@127\.0\.0\.1:1\/v1\/models": .+ - retrying in 5s$/ },
    // A "/" inside the password ends the authority early: the start of the
    // password would read as a port, and is hidden as well.
    { args: ['--provider', `http://user:${SECRET.providerPassword}/x@127.0.0.1:1`, '--server', relay.url], log: /^disconnected: fetch models: parse "http:\/\/user:\*\*\*@127\.0\.0\.1:1": invalid port ":\*\*\*" after host - retrying in 5s$/ },
    { args: ['--provider', provider.url, '--server', `http://127.0.0.1:${relay.port}/ws`], log: /^disconnected: dial: malformed ws or wss URL - retrying in 5s$/ },
    { args: ['--provider', provider.url, '--server', `ws://u:${SECRET.providerPassword}@127.0.0.1:${relay.port}/ws`], log: /^disconnected: dial: malformed ws or wss URL - retrying in 5s$/ },
    { args: ['--provider', provider.url, '--server', `ws://127.0.0.1:${plain.address().port}/ws`], log: /^disconnected: dial: websocket: bad handshake - retrying in 5s$/ },
    { args: ['--provider', provider.url, '--server', `WS://127.0.0.1:${relay.port}/ws`], log: /^connected to server WS:\/\/127\.0\.0\.1:\d+\/ws$/ },
  ];
  try {
    for (const c of cases) {
      await t.test(c.args.join(' '), async () => {
        const connector = startConnector(['--connection-key', KEY, ...c.args]);
        try {
          await connector.stderr.waitFor(/disconnected: |connected to server/);
          const messages = connector.stderr.messages();
          assert.ok(messages.some((m) => c.log.test(m)), messages.join('\n'));
          assert.ok(!messages.join('\n').includes(SECRET.providerPassword), 'a password never shows');
        } finally {
          await connector.stop();
        }
      });
    }
  } finally {
    plain.closeAllConnections();
    plain.close();
    await relay.close();
    await provider.close();
  }
});
