// Relayed requests replayed against real providers, as the provider sees them
// on the wire and as the relay server gets the answers back: the head and its
// order, the target, header checks, credentials, gzip, answer cleanup,
// redirects, cut bodies, refused and dropped connections, and HTTP/2.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http2 from 'node:http2';
import net from 'node:net';
import zlib from 'node:zlib';
import { once } from 'node:events';
import { startConnector, startRelay, startProvider, WINE_TLS_GAP, SECRET } from './lib/peers.mjs';
import { makeCa } from './lib/tls.mjs';

const KEY = SECRET.connectionKey;
const MODELS = JSON.stringify({ data: [{ id: 'm1' }] });

// A provider of our own on raw TCP that keeps the exact bytes of every request
// head and body. `answer(request, socket)` writes the answer; by default the
// model listing (GET /v1/models) and a 200 "ok" for everything else, on a kept-alive connection.
async function startRawProvider(answer = null) {
  const requests = [];
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = pending.subarray(0, end + 4).toString('latin1');
        const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
        if (pending.length < end + 4 + length) return;
        const body = pending.subarray(end + 4, end + 4 + length);
        pending = pending.subarray(end + 4 + length);
        const [method, target] = head.split(' ', 2);
        const request = { head, method, target, body: body.toString('latin1'), socket };
        requests.push(request);
        if (method === 'GET' && target === '/v1/models') {
          socket.write(`HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: ${MODELS.length}\r\n\r\n${MODELS}`);
          continue;
        }
        if (answer) answer(request, socket);
        else socket.write('HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok');
      }
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    requests,
    sockets,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

// A connector between a relay and the given provider base, registered. Requests
// are sent one at a time; `ask` resolves with the response to it.
async function startLink(base, { args = [], env = {} } = {}) {
  const relay = await startRelay();
  const connector = startConnector(['--connection-key', KEY, '--provider', base, '--server', relay.url, ...args], {
    env,
  });
  const conn = await relay.nextConnection();
  assert.equal((await conn.next()).type, 'register');
  let counter = 0;
  return {
    connector,
    async ask({ method = 'GET', path = '/x', query = '', headers = {}, body = '' } = {}) {
      const id = `r${++counter}`;
      conn.send({ type: 'request', id, method, path, query, headers, body: Buffer.from(body).toString('base64') });
      const answer = await conn.next(20000);
      assert.equal(answer.id, id);
      if (answer.body !== undefined) answer.bytes = Buffer.from(answer.body, 'base64');
      return answer;
    },
    async close() {
      await connector.stop();
      await relay.close();
    },
  };
}

// The head's lines without the request line and the final empty line.
const headLines = (head) => head.split('\r\n').slice(1, -2);

describe('the request head over HTTP/1.1', () => {
  let provider;
  let link;
  before(async () => {
    provider = await startRawProvider();
    link = await startLink(`${provider.url}///`);
  });
  after(async () => {
    await link.close();
    await provider.close();
  });
  const last = () => provider.requests.at(-1);

  test('is written in order: Host, User-Agent, length, relayed fields by name, then the client\'s gzip', async () => {
    const answer = await link.ask({
      method: 'POST',
      path: '/v1/chat',
      headers: { 'x-b': ' two\t', 'content-type': 'text/plain', Accept: '*/*', 'x-a': 'one', Host: 'evil.example' },
      body: 'hello',
    });
    assert.equal(answer.status, 200);
    assert.equal(Buffer.from(answer.body, 'base64').toString(), 'ok');
    // The client's default User-Agent, whatever its value, stands second.
    const agent = headLines(last().head)[1];
    assert.match(agent, /^User-Agent: \S+$/);
    assert.equal(
      last().head,
      `POST /v1/chat HTTP/1.1\r\nHost: 127.0.0.1:${provider.port}\r\n${agent}\r\n` +
        'Content-Length: 5\r\nAccept: */*\r\nContent-Type: text/plain\r\nX-A: one\r\nX-B: two\r\nAccept-Encoding: gzip\r\n\r\n',
    );
    assert.equal(last().body, 'hello');
  });

  test('sends the relayed User-Agent, none when it is empty, and the length only where it belongs', async () => {
    const cases = [
      { method: 'GET', headers: { 'user-agent': 'mine/1' }, lines: ['User-Agent: mine/1'], none: ['Content-Length'] },
      { method: 'DELETE', headers: { 'User-Agent': '' }, lines: [], none: ['User-Agent', 'Content-Length'] },
      { method: 'PUT', headers: {}, lines: ['Content-Length: 0'], none: [] },
      { method: 'PATCH', headers: {}, lines: ['Content-Length: 0'], none: [] },
      { method: 'post', headers: {}, lines: [], none: ['Content-Length'] },
      {
        method: 'POST',
        body: 'abc',
        headers: { 'Content-Length': '99', 'Transfer-Encoding': 'chunked', Trailer: 'X' },
        lines: ['Content-Length: 3'],
        none: ['Transfer-Encoding', 'Trailer'],
      },
    ];
    for (const c of cases) {
      await link.ask({ method: c.method, headers: c.headers, body: c.body ?? '' });
      const lines = headLines(last().head);
      assert.ok(last().head.startsWith(`${c.method} /x HTTP/1.1\r\n`), last().head);
      for (const line of c.lines) assert.ok(lines.includes(line), `${c.method}: ${line} in ${lines}`);
      for (const name of c.none) {
        assert.ok(!lines.some((l) => l.toLowerCase().startsWith(`${name.toLowerCase()}:`)), `${c.method}: no ${name}`);
      }
      assert.equal(last().body, c.body ?? '');
    }
  });

  test('composes the target from the base, the path and the query', async () => {
    const cases = [
      { path: '/v1/models', query: '', target: '/v1/models' },
      { path: '', query: '', target: '/' },
      { path: '//x/y', query: '', target: '//x/y' },
      { path: '/q', query: 'a=1&b=2', target: '/q?a=1&b=2' },
      { path: '/q', query: 'a=1#top', target: '/q?a=1' },
      { path: '/a/../b%20c', query: '', target: '/a/../b%20c' },
    ];
    for (const c of cases) {
      const before = provider.requests.length;
      const answer = await link.ask({ path: c.path, query: c.query });
      assert.equal(answer.status, 200, JSON.stringify(c));
      assert.equal(provider.requests.length, before + 1);
      assert.equal(last().target, c.target);
      assert.match(last().head, new RegExp(`\r\nHost: 127\\.0\\.0\\.1:${provider.port}\r\n`));
    }
  });

  test('refuses what must not reach the provider', async () => {
    const cases = [
      { req: { path: 'v1/models' }, error: /^build request: / },
      { req: { method: 'G T' }, error: /^build request: / },
      { req: { path: '/bad%zz' }, error: /^build request: / },
      { req: { headers: { 'X-Evil': 'a\r\nInjected: yes' } }, error: /^upstream: Get "http:\/\/127\.0\.0\.1:\d+\/x": / },
      { req: { method: 'DELETE', headers: { 'Bad Name': 'v' } }, error: /^upstream: Delete "http:\/\/127\.0\.0\.1:\d+\/x": / },
    ];
    for (const c of cases) {
      const before = provider.requests.length;
      const answer = await link.ask(c.req);
      assert.match(answer.error ?? '', c.error, JSON.stringify(c.req));
      assert.equal(answer.status, undefined);
      assert.equal(provider.requests.length, before, 'nothing reached the provider');
    }
  });

  test('passes a relayed Authorization on unchanged without an upstream key', async () => {
    await link.ask({ headers: { authorization: 'Bearer relayed' } });
    assert.ok(headLines(last().head).includes('Authorization: Bearer relayed'));
  });
});

test('the upstream key replaces a relayed Authorization; base credentials give Basic, shown as *** in errors', async () => {
  const provider = await startRawProvider((req, socket) => {
    if (req.target === '/cut') socket.end('HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc');
    else socket.write('HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok');
  });
  const keyed = await startLink(provider.url, { args: ['--upstream-key', SECRET.upstreamKey] });
  const basic = await startLink(`http://us%65r:p%40${SECRET.providerPassword}@127.0.0.1:${provider.port}`);
  try {
    await keyed.ask({ headers: { Authorization: 'Bearer relayed' } });
    assert.ok(headLines(provider.requests.at(-1).head).includes(`Authorization: Bearer ${SECRET.upstreamKey}`));

    await basic.ask();
    const expected = `Basic ${Buffer.from(`user:p@${SECRET.providerPassword}`).toString('base64')}`;
    assert.ok(headLines(provider.requests.at(-1).head).includes(`Authorization: ${expected}`));
    await basic.ask({ headers: { Authorization: 'Bearer own' } });
    assert.ok(headLines(provider.requests.at(-1).head).includes('Authorization: Bearer own'));

    const failed = await basic.ask({ path: '/x', headers: { 'X-Bad': 'a\nb' } });
    assert.equal(failed.error, `upstream: Get "http://user:***@127.0.0.1:${provider.port}/x": invalid header field value for "X-Bad"`);
    const cut = await basic.ask({ path: '/cut' });
    assert.equal(cut.error, 'read response: unexpected EOF');
  } finally {
    await keyed.close();
    await basic.close();
    await provider.close();
  }
});

describe('the answer', () => {
  const packed = zlib.gzipSync(Buffer.from('unpacked text '.repeat(50)));
  let provider;
  let link;
  before(async () => {
    provider = await startProvider({
      handler: (req, res) => {
        const url = new URL(req.url, 'http://x');
        switch (url.pathname) {
          case '/v1/models':
            return res.writeHead(200).end(MODELS);
          case '/gzip':
            if (req.method === 'HEAD') return res.writeHead(200, { 'Content-Encoding': 'gzip', 'Content-Length': packed.length }).end();
            return res.writeHead(200, { 'Content-Encoding': 'gzip', 'Content-Length': packed.length, 'X-Seen': req.headers['accept-encoding'] ?? '' }).end(packed);
          case '/gzip-chunked':
            res.writeHead(200, { 'Content-Encoding': 'GZIP' });
            res.write(packed.subarray(0, 10));
            return setTimeout(() => res.end(packed.subarray(10)), 20);
          case '/bad-gzip':
            return res.writeHead(200, { 'Content-Encoding': 'gzip' }).end('not gzip at all');
          case '/chunked':
            res.writeHead(200, { 'Content-Type': 'text/event-stream', Trailer: 'X-T' });
            res.write('data: 1\n\n');
            setTimeout(() => {
              res.addTrailers({ 'X-T': 'v' });
              res.end('data: 2\n\n');
            }, 20);
            return undefined;
          case '/status':
            return res.writeHead(Number(url.searchParams.get('s')), { 'Content-Length': '5', ETag: '"e"' }).end();
          case '/missing':
            return res.writeHead(404, { 'x-lower': 'v' }).end('no such thing');
          case '/close':
            return res.writeHead(200, { Connection: 'close' }).end('bye');
          default:
            return res.writeHead(500).end();
        }
      },
    });
    link = await startLink(provider.url);
  });
  after(async () => {
    await link.close();
    await provider.close();
  });

  test('is unpacked when the client asked for gzip, and relayed as sent when the request named its own', async () => {
    const unpacked = await link.ask({ path: '/gzip' });
    assert.equal(unpacked.bytes.toString(), 'unpacked text '.repeat(50));
    assert.equal(unpacked.headers['Content-Encoding'], undefined);
    assert.equal(unpacked.headers['Content-Length'], undefined);
    assert.equal(unpacked.headers['X-Seen'], 'gzip');

    const chunked = await link.ask({ path: '/gzip-chunked' });
    assert.equal(chunked.bytes.toString(), 'unpacked text '.repeat(50));
    assert.deepEqual(Object.keys(chunked.headers).filter((n) => /encoding|length/i.test(n)), []);

    const relayed = await link.ask({ path: '/gzip', headers: { 'Accept-Encoding': 'gzip' } });
    assert.deepEqual(relayed.bytes, packed);
    assert.equal(relayed.headers['Content-Encoding'], 'gzip');
    assert.equal(relayed.headers['Content-Length'], String(packed.length));

    const ranged = await link.ask({ path: '/gzip', headers: { Range: 'bytes=0-' } });
    assert.equal(ranged.headers['X-Seen'], '', 'a Range keeps the client from asking for gzip');
    assert.deepEqual(ranged.bytes, packed);

    const head = await link.ask({ method: 'HEAD', path: '/gzip' });
    assert.equal(head.headers['Content-Length'], String(packed.length));
    assert.equal(head.headers['Content-Encoding'], 'gzip');
    assert.equal(head.body, undefined);

    const damaged = await link.ask({ path: '/bad-gzip' });
    assert.equal(damaged.error, 'read response: gzip: invalid header');
  });

  test('comes without its transfer fields, with canonical names, and 4xx is a success', async () => {
    const chunked = await link.ask({ path: '/chunked' });
    assert.equal(chunked.bytes.toString(), 'data: 1\n\ndata: 2\n\n');
    assert.equal(chunked.headers['Content-Type'], 'text/event-stream');
    for (const gone of ['Transfer-Encoding', 'Content-Length', 'Trailer', 'X-T']) assert.equal(chunked.headers[gone], undefined, gone);

    const missing = await link.ask({ path: '/missing' });
    assert.equal(missing.status, 404);
    assert.equal(missing.error, undefined);
    assert.equal(missing.bytes.toString(), 'no such thing');
    assert.equal(missing.headers['X-Lower'], 'v');

    const closing = await link.ask({ path: '/close' });
    assert.equal(closing.headers.Connection, undefined);
    assert.equal(closing.bytes.toString(), 'bye');

    for (const s of [204, 304]) {
      const answer = await link.ask({ path: '/status', query: `s=${s}` });
      assert.equal(answer.status, s);
      assert.equal(answer.headers['Content-Length'], '5');
      assert.equal(answer.headers.Etag, '"e"');
      assert.equal(answer.body, undefined);
    }
  });
});

describe('redirects', () => {
  let other;
  let provider;
  let link;
  before(async () => {
    other = await startProvider();
    provider = await startProvider({
      handler: (req, res, body) => {
        const url = new URL(req.url, 'http://x');
        const hop = (status, location) => res.writeHead(status, location ? { Location: location } : {}).end('moved');
        switch (url.pathname) {
          case '/v1/models':
            return res.writeHead(200).end(MODELS);
          case '/301':
            return hop(301, '/echo');
          case '/307':
            return hop(307, '/echo');
          case '/away':
            return hop(302, `http://localhost:${other.port}/there`);
          case '/loop':
            return hop(302, `/loop?n=${Number(url.searchParams.get('n') ?? 0) + 1}`);
          case '/nowhere':
            return hop(302, '');
          case '/echo':
            return res.writeHead(200).end(JSON.stringify({ method: req.method, body: body.toString(), auth: req.headers.authorization ?? null, referer: req.headers.referer ?? null }));
          default:
            return res.writeHead(500).end();
        }
      },
    });
    link = await startLink(provider.url, { args: ['--upstream-key', SECRET.upstreamKey] });
  });
  after(async () => {
    await link.close();
    await provider.close();
    await other.close();
  });
  const json = (answer) => JSON.parse(answer.bytes.toString());

  test('301 turns a POST into a GET without body; 307 repeats it with its body', async () => {
    const moved = json(await link.ask({ method: 'POST', path: '/301', body: 'payload' }));
    assert.deepEqual(moved, { method: 'GET', body: '', auth: `Bearer ${SECRET.upstreamKey}`, referer: `${provider.url}/301` });
    const kept = json(await link.ask({ method: 'POST', path: '/307', body: 'payload' }));
    assert.deepEqual(kept, { method: 'POST', body: 'payload', auth: `Bearer ${SECRET.upstreamKey}`, referer: `${provider.url}/307` });
  });

  test('another host gets no Authorization', async () => {
    const answer = await link.ask({ path: '/away' });
    assert.equal(answer.status, 404);
    const seen = other.requests.at(-1);
    assert.equal(seen.url, '/there');
    assert.equal(seen.headers.authorization, undefined);
  });

  test('stop after 10 requests; a 3xx without Location is relayed', async () => {
    const before = provider.requests.length;
    const answer = await link.ask({ method: 'DELETE', path: '/loop' });
    // The refused redirect is named as its Location says.
    assert.equal(answer.error, 'upstream: Delete "/loop?n=10": stopped after 10 redirects');
    assert.equal(provider.requests.length - before, 10);

    const unmoved = await link.ask({ path: '/nowhere' });
    assert.equal(unmoved.status, 302);
    assert.equal(unmoved.bytes.toString(), 'moved');
  });
});

test('a relayed "Expect: 100-continue" holds the body back until the provider says continue', async () => {
  const expects = [];
  const provider = await startProvider({
    handler: (req, res, body) =>
      req.url === '/v1/models' ? res.end(MODELS) : res.end(`${req.headers.expect ?? ''}|${body.toString()}`),
  });
  // node:http answers "100 Continue" only through this event, and only once
  // the head has come without the body.
  provider.server.on('checkContinue', (req, res) => {
    expects.push(req.headers.expect);
    res.writeContinue();
    provider.server.emit('request', req, res);
  });
  const link = await startLink(provider.url);
  try {
    const answer = await link.ask({ method: 'POST', path: '/upload', headers: { expect: '100-continue' }, body: 'held body' });
    assert.equal(answer.bytes.toString(), '100-continue|held body');
    assert.deepEqual(expects, ['100-continue']);
  } finally {
    await link.close();
    await provider.close();
  }
});

test('a provider that refuses connections gives "upstream: Post ..." with the target', async () => {
  const provider = await startRawProvider();
  const link = await startLink(provider.url);
  try {
    await provider.close();
    const answer = await link.ask({ method: 'POST', path: '/v1/chat', body: '{}' });
    assert.match(answer.error, new RegExp(`^upstream: Post "http://127\\.0\\.0\\.1:${provider.port}/v1/chat": .+`));
  } finally {
    await link.close();
  }
});

test('a kept-alive connection closed by the provider: a GET goes again on a new one, a written POST does not', async () => {
  // The provider answers each request and then closes the connection as soon
  // as the next one arrives on it, without answering it.
  const provider = await startRawProvider((req, socket) => {
    if (socket.answered) return socket.destroy();
    socket.answered = true;
    socket.write(`HTTP/1.1 200 OK\r\nContent-Length: ${req.method.length}\r\n\r\n${req.method}`);
  });
  const link = await startLink(provider.url);
  try {
    // Discovery left a connection that has answered nothing else yet.
    const first = await link.ask({ method: 'GET', path: '/a' });
    assert.equal(first.bytes.toString(), 'GET');
    const again = await link.ask({ method: 'GET', path: '/b' });
    assert.equal(again.bytes.toString(), 'GET', 'the GET went again on a fresh connection');
    assert.equal(provider.requests.filter((r) => r.target === '/b').length, 2);
    const posted = await link.ask({ method: 'POST', path: '/c', body: 'once' });
    assert.equal(posted.error, `upstream: Post "http://127.0.0.1:${provider.port}/c": http: server closed idle connection`);
    assert.equal(provider.requests.filter((r) => r.target === '/c').length, 1, 'the POST was sent once');
    assert.equal((await link.ask({ method: 'GET', path: '/e' })).bytes.toString(), 'GET');
    const keyed = await link.ask({ method: 'POST', path: '/d', body: 'again', headers: { 'Idempotency-Key': 'k1' } });
    assert.equal(keyed.bytes?.toString(), 'POST', 'an idempotency key lets a written POST go again');
    assert.equal(provider.requests.filter((r) => r.target === '/d').length, 2);
  } finally {
    await link.close();
    await provider.close();
  }
});

describe('an https provider speaking HTTP/2', { skip: WINE_TLS_GAP }, () => {
  let ca;
  let server;
  let link;
  const seen = [];
  before(async () => {
    // By name rather than by address: Schannel matches no IP address names.
    ca = makeCa({ names: ['localhost'] });
    server = http2.createSecureServer({ key: ca.key, cert: ca.cert });
    server.on('stream', (stream, headers) => {
      const chunks = [];
      stream.on('data', (c) => chunks.push(c));
      stream.on('end', () => {
        if (headers[':path'] === '/v1/models') return stream.respond({ ':status': 200 }) || stream.end(MODELS);
        seen.push({ headers, body: Buffer.concat(chunks).toString() });
        stream.respond({ ':status': 201, 'x-answer-field': 'yes', 'content-type': 'text/plain' });
        return stream.end('over h2');
      });
    });
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    link = await startLink(`https://localhost:${server.address().port}`, {
      env: { SSL_CERT_FILE: ca.caFile },
    });
  });
  after(async () => {
    await link?.close();
    server?.close();
    ca?.remove();
  });

  test('answers with canonical names, the relayed body and fields arriving', async () => {
    const answer = await link.ask({ method: 'POST', path: '/v1/chat', headers: { 'X-Relayed': 'r', Connection: 'keep-alive' }, body: 'ping' });
    assert.equal(answer.status, 201);
    assert.equal(answer.bytes.toString(), 'over h2');
    assert.equal(answer.headers['X-Answer-Field'], 'yes');
    assert.equal(answer.headers['Content-Type'], 'text/plain');
    const request = seen.at(-1);
    assert.equal(request.body, 'ping');
    assert.equal(request.headers['x-relayed'], 'r');
    assert.equal(request.headers.connection, undefined);
    assert.equal(request.headers[':authority'], `localhost:${server.address().port}`);
  });

  test('refuses a relayed "Connection: upgrade"', async () => {
    const before = seen.length;
    const answer = await link.ask({ path: '/v1/chat', headers: { Connection: 'upgrade' } });
    assert.equal(
      answer.error,
      `upstream: Get "https://localhost:${server.address().port}/v1/chat": http2: invalid Connection request header: ["upgrade"]`,
    );
    assert.equal(seen.length, before);
  });
});
