// Requests in flight at the same time, as a real relay server and real
// providers see them: answers leave in the order the provider gives them, a
// thousand at once keep their ids and bodies apart, an answer whose connection
// has gone is dropped rather than moved to the next one, and the stand-in
// relay's front door carries HTTP requests through the connector and back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes, randomInt } from 'node:crypto';
import { startConnector, startRelay, startProvider, withTimeout, SECRET } from './lib/peers.mjs';
import { startStandinRelay } from './lib/standin-relay.mjs';
import { STANDIN_MODEL, standinHandler } from './lib/standin-provider.mjs';

const KEY = SECRET.connectionKey;

// A promise with its resolve at hand.
function signal() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

// A relay, a provider that answers the paths in `routes` itself and leaves
// the rest (the model listing) to the stand-in provider, and a connector
// between them that has registered.
async function withRegisteredConnector(routes, body, connectorOptions = {}) {
  const relay = await startRelay();
  const provider = await startProvider({
    handler: (req, res, reqBody) => (routes[req.url] ?? standinHandler)(req, res, reqBody),
  });
  const connector = startConnector(
    ['--connection-key', KEY, '--provider', provider.url, '--server', relay.url],
    connectorOptions,
  );
  try {
    const conn = await relay.nextConnection();
    assert.equal((await conn.next()).type, 'register');
    await body({ relay, provider, connector, conn });
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
}

test('two requests whose answers come in the opposite order are answered second, then first', async () => {
  const firstArrived = signal();
  const routes = {
    '/first': (req, res) => firstArrived.resolve(res),
    '/second': (req, res) => res.writeHead(200).end('second answer'),
  };
  await withRegisteredConnector(routes, async ({ conn }) => {
    conn.send({ type: 'request', id: 'id-first', method: 'GET', path: '/first' });
    const heldFirst = await withTimeout(firstArrived.promise, 10000, 'the first request at the provider');
    conn.send({ type: 'request', id: 'id-second', method: 'GET', path: '/second' });

    const second = await conn.next();
    assert.equal(second.id, 'id-second');
    assert.equal(Buffer.from(second.body, 'base64').toString(), 'second answer');

    heldFirst.writeHead(200).end('first answer');
    const first = await conn.next();
    assert.equal(first.id, 'id-first');
    assert.equal(Buffer.from(first.body, 'base64').toString(), 'first answer');
  });
});

// Started with a soft limit of 256 open files, which the program raises to the
// hard limit: each request in flight holds a socket to the provider.
test('a thousand requests at once are each answered exactly once, with their own id and body', async () => {
  const count = 1000;
  const bodies = new Map();
  for (let i = 0; i < count; i++) bodies.set(`req-${i}`, randomBytes(randomInt(1024, 6 * 1024)));

  // The provider holds every answer until all requests are with it, so all of
  // them are in flight in the connector at the same moment.
  const held = [];
  const allArrived = signal();
  const routes = {
    '/echo': (req, res, body) => {
      held.push(() => res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body));
      if (held.length === count) allArrived.resolve();
    },
  };
  await withRegisteredConnector(routes, async ({ conn }) => {
    for (const [id, body] of bodies) {
      conn.send({ type: 'request', id, method: 'POST', path: '/echo', body: body.toString('base64') });
    }
    await withTimeout(allArrived.promise, 40000, `all ${count} requests at the provider (${held.length} so far)`);
    for (const answer of held) answer();

    const answered = new Set();
    await withTimeout(
      (async () => {
        while (answered.size < count) {
          const response = await conn.next(40000);
          assert.equal(response.type, 'response');
          assert.ok(bodies.has(response.id), `an answer to an unknown id ${JSON.stringify(response.id)}`);
          assert.ok(!answered.has(response.id), `a second answer to ${response.id}`);
          answered.add(response.id);
          assert.equal(response.error, undefined);
          assert.equal(response.status, 200);
          assert.ok(Buffer.from(response.body, 'base64').equals(bodies.get(response.id)), `the body of ${response.id}`);
        }
      })(),
      50000,
      `all ${count} answers (${answered.size} so far)`,
    );
  }, { openFileLimit: 256 });
});

test('an answer whose relay connection dropped meanwhile is logged as a write error and never sent on the next one', async () => {
  const slowArrived = signal();
  const routes = { '/slow': (req, res) => slowArrived.resolve(res) };
  await withRegisteredConnector(routes, async ({ relay, connector, conn }) => {
    conn.send({ type: 'request', id: 'in-flight', method: 'GET', path: '/slow' });
    const heldSlow = await withTimeout(slowArrived.promise, 10000, 'the request at the provider');

    conn.ws.terminate();
    await connector.stderr.waitFor(/disconnected: /);
    const next = await relay.nextConnection(15000);
    assert.equal((await next.next()).type, 'register');

    heldSlow.writeHead(200).end('too late');
    await connector.stderr.waitFor(/write error for request in-flight: /);

    // The next answer on the new connection is to a request made on it.
    next.send({ type: 'request', id: 'after', method: 'GET', path: '/v1/models' });
    assert.equal((await next.next()).id, 'after');
    const writeErrors = connector.stderr.messages().filter((m) => m.startsWith('write error for request'));
    assert.equal(writeErrors.length, 1, writeErrors.join('\n'));
    assert.match(writeErrors[0], /^write error for request in-flight: .+$/);
  });
});

test('through the stand-in relay front door: status, headers and body go to the provider and back', async () => {
  const standin = await startStandinRelay();
  const provider = await startProvider({
    handler(req, res, body) {
      if (!req.url.startsWith('/echo')) return standinHandler(req, res, body);
      res.writeHead(201, { 'Content-Type': 'application/octet-stream', 'X-Echo-Header': req.headers['x-in'] ?? '' });
      res.end(body);
    },
  });
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', standin.relayUrl]);
  const front = (path, init = {}) => fetch(`${standin.frontDoorUrl}${path}`, { ...init, signal: AbortSignal.timeout(15000) });
  try {
    await standin.waitForConnector();
    assert.deepEqual(standin.registered, { key: KEY, models: [STANDIN_MODEL] });

    const question = { model: STANDIN_MODEL, messages: [{ role: 'user', content: 'Hello through the relay' }] };
    const chat = await front('/v1/chat/completions?trace=1', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Trace': 'abc' },
      body: JSON.stringify(question),
    });
    assert.equal(chat.status, 200);
    assert.equal(chat.headers.get('content-type'), 'application/json');
    assert.equal((await chat.json()).choices[0].message.content, 'You said: Hello through the relay');
    const seen = provider.requests.at(-1);
    assert.equal(seen.method, 'POST');
    assert.equal(seen.url, '/v1/chat/completions?trace=1');
    assert.equal(seen.headers['x-trace'], 'abc');
    assert.deepEqual(JSON.parse(seen.body), question);

    const bytes = randomBytes(3000);
    const echo = await front('/echo', { method: 'PUT', headers: { 'X-In': 'binary' }, body: bytes });
    assert.equal(echo.status, 201);
    assert.equal(echo.headers.get('x-echo-header'), 'binary');
    assert.ok(Buffer.from(await echo.arrayBuffer()).equals(bytes));

    const missing = await front('/v1/nowhere');
    assert.equal(missing.status, 404);
    assert.match((await missing.json()).error.message, /no route for GET \/v1\/nowhere/);

    await provider.close();
    const refused = await front('/v1/chat/completions', { method: 'POST', body: JSON.stringify(question) });
    assert.equal(refused.status, 502);
    const text = await refused.text();
    assert.ok(text.startsWith(`upstream: Post "${provider.url}/v1/chat/completions": `), text);
  } finally {
    await connector.stop();
    await standin.close();
    await provider.close();
  }
});
