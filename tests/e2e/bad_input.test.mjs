// Bad input from the relay server. A message that cannot be read ends the
// attempt with its own "read: " text, reaches no provider, and the next
// attempt follows 5 s later. A request that can be read but carries what must
// not reach the provider (line breaks in fields or the target, blanks in a
// method, a path that would change the host) is refused with a response that
// says why, and no other host is ever contacted.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { startConnector, startRelay, startProvider, SECRET } from './lib/peers.mjs';
import { startRawRelay, frame } from './lib/raw-relay.mjs';

const KEYS = ['--connection-key', SECRET.connectionKey, '--upstream-key', SECRET.upstreamKey];
const OP = { text: 1, binary: 2, close: 8, pong: 10 };

const text = (payload, opcode = OP.text) => frame({ opcode, payload });
const request = (extra) => JSON.stringify({ type: 'request', id: 'bad', method: 'POST', path: '/leak', ...extra });
const nested = (levels) => `${'['.repeat(levels)}${']'.repeat(levels)}`;

// Each message looks like a request for /leak: were it read, the provider would see it.
const UNREADABLE = [
  { name: 'malformed JSON', bytes: text(`${request().slice(0, -1)},}`), read: "invalid character '}' looking for beginning of object key string" },
  { name: 'a missing comma', bytes: text('{"type":"request" "path":"/leak"}'), read: 'invalid character \'"\' after object key:value pair' },
  { name: 'a control character in a string', bytes: text('{"type":"request","path":"/le\u0001ak"}'), read: "invalid character '\\x01' in string literal" },
  { name: 'a message cut short', bytes: text(request().slice(0, -1)), read: 'unexpected EOF' },
  { name: 'an empty message', bytes: text(''), read: 'unexpected EOF' },
  {
    name: 'nesting one level past the limit',
    // The object is the first level: 10000 arrays inside it make 10001.
    bytes: text(`${request().slice(0, -1)},"x":${nested(10000)}}`),
    read: "invalid character '[' exceeded max depth",
    // ...while 9999 arrays inside it are read and answered.
    first: request({ id: 'deep-enough', path: '/first', x: undefined }).replace('}', `,"x":${nested(9999)}}`),
  },
  { name: 'invalid base64', bytes: text(request({ body: 'aGk' })), read: 'illegal base64 data at input byte 0' },
  { name: 'a body of plain text', bytes: text(request({ body: 'hello' })), read: 'illegal base64 data at input byte 4' },
  { name: 'an id of the wrong kind', bytes: text(request({ id: 7 })), read: 'json: cannot unmarshal number 7 into Msg.id of type string' },
  { name: 'a header of the wrong kind', bytes: text(request({ headers: { A: 1 } })), read: 'json: cannot unmarshal number 1 into Msg.headers of type string' },
  { name: 'a status of the wrong kind', bytes: text(request({ status: '200' })), read: 'json: cannot unmarshal string into Msg.status of type int64' },
  { name: 'an array for a message', bytes: text(`[${request()}]`), read: 'json: cannot unmarshal array into Msg of type Msg' },
  { name: 'a binary message', bytes: text(request({ body: '!!!!' }), OP.binary), read: 'illegal base64 data at input byte 0' },
  // Frame-level findings that the frame tests do not meet: oversized control
  // frames other than a ping.
  { name: 'an oversized close frame', bytes: frame({ opcode: OP.close, payload: Buffer.alloc(126) }), read: 'websocket: len > 125 for control', protocol: true },
  { name: 'an oversized pong', bytes: frame({ opcode: OP.pong, payload: Buffer.alloc(300) }), read: 'websocket: len > 125 for control', protocol: true },
];

// A few programs at a time: each case waits out the 5 s before the next attempt.
describe('an unreadable message from the relay', { concurrency: 5 }, () => {
  for (const c of UNREADABLE) {
    test(`${c.name} ends the attempt and reaches no provider`, async () => {
      const relay = await startRawRelay();
      const provider = await startProvider({ handler: (req, res) => res.end(req.url === '/v1/models' ? '{"data":[{"id":"m"}]}' : 'answer') });
      const connector = startConnector([...KEYS, '--provider', provider.url, '--server', relay.url]);
      try {
        const conn = await relay.nextConnection(30000);
        assert.match((await conn.nextMessage()).text, /^\{"type":"register"/);
        // A good request first: the connection forwards what it can read.
        conn.send(text(c.first ?? request({ id: 'first', path: '/first' })));
        const answer = JSON.parse((await conn.nextMessage()).text);
        assert.equal(answer.status, 200, JSON.stringify(answer));

        conn.send(c.bytes);
        if (c.protocol) {
          const close = await conn.nextFrame((f) => f.opcode === OP.close);
          assert.equal(close.payload.readUInt16BE(0), 1002);
          assert.equal(`websocket: ${close.payload.subarray(2)}`, c.read);
        }
        await conn.ended;
        const endedAt = Date.now();
        await connector.stderr.waitFor(/disconnected: /);
        assert.equal(connector.stderr.messages().at(-1), `disconnected: read: ${c.read} - retrying in 5s`);

        const next = await relay.nextConnection(15000);
        const waited = Date.now() - endedAt;
        assert.ok(waited >= 4500 && waited < 8000, `the next attempt came ${waited} ms after the connection ended`);
        assert.match((await next.nextMessage()).text, /^\{"type":"register"/);
        assert.deepEqual(
          provider.requests.map((r) => r.url),
          ['/v1/models', '/first', '/v1/models'],
          'the provider saw discovery twice and the good request, nothing else',
        );
      } finally {
        await connector.stop();
        await relay.close();
        await provider.close();
      }
    });
  }
});

describe('a request aimed past the provider', () => {
  let other;
  let otherConnections = 0;
  let provider;
  const garbled = [];
  let relay;
  let connector;
  let conn;
  let counter = 0;
  before(async () => {
    // A second host that a request could be bent towards: it must never hear from the program.
    other = net.createServer((s) => {
      otherConnections++;
      s.destroy();
    });
    other.listen(0, '127.0.0.1');
    await once(other, 'listening');
    provider = await startProvider({ handler: (req, res) => res.end(req.url === '/v1/models' ? '{"data":[{"id":"m"}]}' : 'seen') });
    provider.server.on('clientError', (e, socket) => {
      garbled.push(e.rawPacket?.toString('latin1') ?? e.code);
      socket.destroy();
    });
    relay = await startRelay();
    connector = startConnector([...KEYS, '--provider', provider.url, '--server', relay.url]);
    conn = await relay.nextConnection();
    assert.equal((await conn.next()).type, 'register');
  });
  after(async () => {
    await connector.stop();
    await relay.close();
    await provider.close();
    other.close();
  });

  const ask = async (fields) => {
    const id = `aim-${++counter}`;
    conn.send({ type: 'request', id, method: 'GET', path: '/x', ...fields });
    const answer = await conn.next(20000);
    assert.equal(answer.id, id);
    return answer;
  };

  test('is refused when it would carry line breaks, blanks or another host, saying why', async () => {
    const o = other.address().port;
    const base = provider.url;
    const cases = [
      { fields: { headers: { 'X-A': 'a\rInjected: 1' } }, error: `upstream: Get "${base}/x": invalid header field value for "X-A"` },
      { fields: { headers: { 'X-A': 'a\u0000b' } }, error: `upstream: Get "${base}/x": invalid header field value for "X-A"` },
      { fields: { headers: { 'X\r\nInjected': '1' } }, error: `upstream: Get "${base}/x": invalid header field name "X\\r\\nInjected"` },
      { fields: { headers: { 'X:Y': '1' } }, error: `upstream: Get "${base}/x": invalid header field name "X:Y"` },
      { fields: { headers: { '': 'v' } }, error: `upstream: Get "${base}/x": invalid header field name ""` },
      { fields: { method: 'GET /evil HTTP/1.1\r\nX:' }, error: 'build request: invalid method "GET /evil HTTP/1.1\\r\\nX:"' },
      { fields: { method: 'GET\t' }, error: 'build request: invalid method "GET\\t"' },
      { fields: { path: `@127.0.0.1:${o}/x` }, error: `build request: path "@127.0.0.1:${o}/x" does not begin with "/"` },
      { fields: { path: `:${o}/x` }, error: `build request: path ":${o}/x" does not begin with "/"` },
      { fields: { path: '/x\r\nHost: evil' }, error: `build request: parse "${base}/x\\r\\nHost: evil": net/url: invalid control character in URL` },
      { fields: { query: 'a\r\nb' }, error: `build request: parse "${base}/x?a\\r\\nb": net/url: invalid control character in URL` },
    ];
    for (const c of cases) {
      const seen = provider.requests.length;
      const answer = await ask(c.fields);
      assert.equal(answer.error, c.error, JSON.stringify(c.fields));
      assert.equal(answer.status, undefined);
      assert.equal(provider.requests.length, seen, `nothing reached the provider for ${JSON.stringify(c.fields)}`);
    }
    assert.deepEqual(garbled, []);
    assert.equal(otherConnections, 0, 'no other host was contacted');
  });

  test('stays on the provider when its path or query only looks like another host', async () => {
    const o = other.address().port;
    const cases = [
      { fields: { path: `//127.0.0.1:${o}/steal` }, target: `//127.0.0.1:${o}/steal` },
      { fields: { path: `///127.0.0.1:${o}/steal` }, target: `///127.0.0.1:${o}/steal` },
      { fields: { path: `/\\127.0.0.1:${o}/x` }, target: `/%5C127.0.0.1:${o}/x` },
      // A "#" ends what is sent, in the path and in the query alike.
      { fields: { path: `/x#@127.0.0.1:${o}/` }, target: '/x' },
      { fields: { query: `a=1#@127.0.0.1:${o}` }, target: '/x?a=1' },
      { fields: { path: '/x%0d%0aHost:%20evil' }, target: '/x%0d%0aHost:%20evil' },
    ];
    for (const c of cases) {
      const answer = await ask(c.fields);
      assert.equal(answer.status, 200, JSON.stringify(answer));
      assert.equal(provider.requests.at(-1).url, c.target);
      assert.equal(provider.requests.at(-1).headers.host, `127.0.0.1:${provider.port}`);
    }
    assert.deepEqual(garbled, []);
    assert.equal(otherConnections, 0, 'no other host was contacted');
  });
});
