// A provider that misbehaves at random over thousands of requests, many in
// flight at once. Each request's path names what the provider does to it, so
// its outcome is known: a reset before or during the answer, a stall, a
// malformed head, a cut body, a chunked answer, a kept-alive connection closed
// after its answer. Every request gets exactly one response, with the answer
// or the error prefix of its fault, and the provider's own record shows the
// repetition rules kept: a GET goes again only after a kept-alive connection
// failed before any byte of its answer (and then must), a POST never twice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { once } from 'node:events';
import { startConnector, startRelay, SECRET } from './lib/peers.mjs';
import { seededRandom, until, endWithSignal } from './lib/chaos.mjs';

const MODELS = JSON.stringify({ data: [{ id: 'chaos' }] });
const REQUESTS = 3000;
const WAVE = 300;

// What the provider does to a request, and how often.
const KINDS = [
  ['answer', 30],
  ['chunked', 12],
  ['close-after', 14],
  ['reset-before', 10],
  ['reset-during', 8],
  ['cut', 8],
  ['malformed', 8],
  ['stall', 2],
];
// Heads that no client may take for an answer.
const MALFORMED = [
  'HTTP/1.1 abc OK\r\nContent-Length: 2\r\n\r\nok',
  'HELLO WORLD\r\n\r\n',
  'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nno colon here\r\n\r\nok',
  'HTTP/1.1 200 OK\r\n X-Folded: first\r\nContent-Length: 2\r\n\r\nok',
  'HTTP/1.1 200 OK\r\nContent-Length: x2\r\n\r\nok',
  'HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\nContent-Length: 2\r\n\r\nok',
  'HTTP/1.1 200 OK\r\nBad Name: x\r\nContent-Length: 2\r\n\r\nok',
  'HTTP/1.1 200 OK\r\nX-Ctl: a\x01b\r\nContent-Length: 2\r\n\r\nok',
  'HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok!',
];

const answerBody = (id, body) => Buffer.concat([Buffer.from(`answer to ${id}:`), body]);

// A raw TCP provider that parses each request head (and its body by
// Content-Length) and acts on the kind its path names: /chaos/<kind>/<id>.
// It records every arrival with whether its connection had carried a request
// before, and whether any byte of an answer went back for it.
async function startChaosProvider(random) {
  const arrivals = new Map(); // id -> [{ method, reused, answered, ignored, body }]
  const stalled = [];
  const sockets = new Set();
  const faults = {};
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    let carried = 0;
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = pending.subarray(0, end).toString('latin1');
        const length = Number(/\r\ncontent-length: *(\d+)/i.exec(head)?.[1] ?? 0);
        if (pending.length < end + 4 + length) return;
        const body = pending.subarray(end + 4, end + 4 + length);
        pending = pending.subarray(end + 4 + length);
        const [method, target] = head.split(' ', 2);
        const reused = carried++ > 0;
        if (target === '/v1/models') {
          socket.write(`HTTP/1.1 200 OK\r\nContent-Length: ${MODELS.length}\r\n\r\n${MODELS}`);
          continue;
        }
        const [, , kind, id] = target.split('/');
        const bearer = /\r\nauthorization: Bearer (.*)/i.exec(head)?.[1];
        const arrival = { method, reused, bearer, answered: false, ignored: socket.closing === true, body: Buffer.from(body) };
        if (!arrivals.has(id)) arrivals.set(id, []);
        arrivals.get(id).push(arrival);
        // A connection the provider is about to close takes no more requests.
        if (arrival.ignored) continue;
        faults[kind] = (faults[kind] ?? 0) + 1;
        act(kind, id, body, socket, arrival);
      }
    });
  });

  function act(kind, id, body, socket, arrival) {
    const answer = answerBody(id, body);
    const write = (bytes) => {
      arrival.answered = true;
      socket.write(bytes);
    };
    const full = () => write(Buffer.concat([Buffer.from(`HTTP/1.1 200 OK\r\nContent-Length: ${answer.length}\r\n\r\n`), answer]));
    switch (kind) {
      case 'answer':
        return full();
      case 'close-after':
        full();
        socket.closing = true;
        return setTimeout(() => socket.end(), random.int(0, 20));
      case 'chunked': {
        write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
        const cut = Math.floor(answer.length / 2);
        const chunk = (b) => `${b.length.toString(16)}\r\n${b.toString('latin1')}\r\n`;
        socket.write(chunk(answer.subarray(0, cut)), 'latin1');
        return setTimeout(() => socket.write(`${chunk(answer.subarray(cut))}0\r\n\r\n`, 'latin1'), random.int(1, 20));
      }
      case 'reset-before':
        socket.closing = true;
        return socket.resetAndDestroy();
      case 'reset-during':
        socket.closing = true;
        write(`HTTP/1.1 200 OK\r\nContent-Length: ${answer.length + 1000}\r\n\r\n`);
        socket.write(answer);
        return setTimeout(() => socket.resetAndDestroy(), 10);
      case 'cut':
        socket.closing = true;
        write(`HTTP/1.1 200 OK\r\nContent-Length: ${answer.length + 1000}\r\n\r\n`);
        return socket.end(answer);
      case 'malformed':
        socket.closing = true;
        write(random.pick(MALFORMED));
        return setTimeout(() => socket.destroy(), 50);
      case 'stall':
        return stalled.push(full);
      default:
        throw new Error(`no such kind ${kind}`);
    }
  }

  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    arrivals,
    faults,
    stalled,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

const IDLE_CLOSED = 'http: server closed idle connection';
const MAX_REPEATS = 5;

test('a provider that fails at random gets exactly one response per request, by the repetition rules', async (t) => {
  const random = seededRandom((s) => t.diagnostic(s));
  const weighted = KINDS.flatMap(([kind, weight]) => Array(weight).fill(kind));
  const provider = await startChaosProvider(random);
  const relay = await startRelay();
  // Every forwarded request carries the upstream key, and the base a
  // password: no error text of any fault may show either.
  const base = provider.url.replace('//', `//u:${SECRET.providerPassword}@`);
  const shownBase = provider.url.replace('//', '//u:***@');
  const connector = startConnector([
    '--connection-key', SECRET.connectionKey, '--provider', base, '--server', relay.url, '--upstream-key', SECRET.upstreamKey,
  ]);
  const requests = new Map(); // id -> { kind, method, body, url }
  const responses = new Map(); // id -> [response]
  const strays = [];
  try {
    const conn = await relay.nextConnection(30000);
    assert.equal((await conn.next()).type, 'register');
    conn.messages.consume(({ text }) => {
      const m = JSON.parse(text);
      if (!requests.has(m.id)) return strays.push(text);
      if (!responses.has(m.id)) responses.set(m.id, []);
      return responses.get(m.id).push(m);
    });

    const answeredAll = (ids) => ids.every((id) => responses.has(id));
    for (let sent = 0; sent < REQUESTS; sent += WAVE) {
      const wave = [];
      for (let i = sent; i < sent + WAVE; i++) {
        const kind = random.pick(weighted);
        const method = random.chance(0.5) ? 'GET' : 'POST';
        const id = `${kind}-${i}`;
        const path = `/chaos/${kind}/${id}`;
        const body = method === 'POST' ? random.bytes(random.int(1, 3000)) : Buffer.alloc(0);
        requests.set(id, { kind, method, body, url: `${shownBase}${path}` });
        if (kind !== 'stall') wave.push(id);
        conn.send({ type: 'request', id, method, path, body: body.toString('base64') });
      }
      // Stalled requests hold up nothing else.
      await until(connector, () => answeredAll(wave), 60000, () => `answers to wave ${sent / WAVE} (${wave.filter((id) => !responses.has(id)).slice(0, 20).join(' ')} missing)`);
    }
    // A stalled request is answered only once its provider answers, unless
    // it never reached the provider (a written POST on a closing connection).
    const stalledIds = [...requests].filter(([, r]) => r.kind === 'stall').map(([id]) => id);
    const early = stalledIds.filter((id) => responses.has(id));
    for (const id of early) assert.equal(responses.get(id)[0].error, `upstream: Post "${requests.get(id).url}": ${IDLE_CLOSED}`);
    await until(connector, () => provider.stalled.length === stalledIds.length - early.length, 15000, 'every stalled request at the provider');
    for (const answer of provider.stalled) answer();
    await until(connector, () => answeredAll([...requests.keys()]), 30000, 'the stalled answers');
    // A moment for any second response to show up.
    await new Promise((r) => setTimeout(r, 500));

    assert.deepEqual(strays, []);
    const outcomes = {};
    for (const [id, { kind, method, body, url }] of requests) {
      const got = responses.get(id);
      assert.equal(got.length, 1, `${id}: ${got.length} responses`);
      const [response] = got;
      const arrivals = provider.arrivals.get(id) ?? [];
      const word = method === 'GET' ? 'Get' : 'Post';
      const upstream = `upstream: ${word} "${url}": `;
      const what = `${id} (${JSON.stringify(arrivals.map(({ body: _, bearer: __, ...a }) => a))}): ${JSON.stringify(response)}`;

      // Repetition: every arrival but the last failed on a kept-alive
      // connection before any byte of its answer; a POST arrives at most
      // once; a GET whose last arrival failed that way should have gone
      // again, unless it had gone again five times already (the client's
      // limit: a provider that resets every attempt of a request may meet a
      // kept-alive connection each time).
      const unanswered = (a) => a.reused && (a.ignored || (!a.answered && kind === 'reset-before'));
      arrivals.slice(0, -1).forEach((a) => assert.ok(unanswered(a), `repeated without cause: ${what}`));
      if (method === 'POST') assert.ok(arrivals.length <= 1, `a POST sent twice: ${what}`);
      for (const a of arrivals) assert.ok(a.body.equals(body) && a.bearer === SECRET.upstreamKey, `the request as relayed: ${what}`);
      const last = arrivals.at(-1);
      if (method === 'GET' && arrivals.length <= MAX_REPEATS) assert.ok(last && !unanswered(last), `a GET not repeated: ${what}`);

      // The outcome of the last arrival, a written POST refused again, or a
      // GET that met a closing kept-alive connection on every one of its
      // tries and was given up.
      if (!last || last.ignored) {
        if (method === 'GET') {
          assert.ok(arrivals.length > MAX_REPEATS, what);
          assert.ok(response.error?.startsWith(upstream) && response.error.length > upstream.length, what);
          outcomes['given up after repeats'] = (outcomes['given up after repeats'] ?? 0) + 1;
          continue;
        }
        assert.equal(response.error, upstream + IDLE_CLOSED, what);
        outcomes['refused repetition'] = (outcomes['refused repetition'] ?? 0) + 1;
        continue;
      }
      outcomes[kind] = (outcomes[kind] ?? 0) + 1;
      switch (kind) {
        case 'answer':
        case 'chunked':
        case 'close-after':
        case 'stall':
          assert.equal(response.status, 200, what);
          assert.ok(Buffer.from(response.body, 'base64').equals(answerBody(id, body)), what);
          assert.equal(response.headers?.['Transfer-Encoding'], undefined, what);
          break;
        case 'reset-before':
          // A written POST is not sent again after a kept-alive connection failed.
          if (last.reused && method === 'POST') assert.equal(response.error, upstream + IDLE_CLOSED, what);
          else assert.ok(response.error?.startsWith(upstream) && response.error.length > upstream.length, what);
          break;
        case 'reset-during':
          assert.match(response.error ?? '', /^read response: .+/, what);
          break;
        case 'cut':
          assert.equal(response.error, 'read response: unexpected EOF', what);
          break;
        case 'malformed':
          assert.ok(response.error?.startsWith(upstream) && response.error.length > upstream.length, what);
          break;
        default:
          assert.fail(kind);
      }
    }

    assert.equal(connector.proc.exitCode, null, 'the program is still running');
    const messages = connector.stderr.messages();
    assert.deepEqual(messages, ['advertising models: [chaos]', `connected to server ${relay.url}`]);
    const repeated = [...provider.arrivals.values()].filter((a) => a.length > 1).length;
    t.diagnostic(`chaos provider: ${JSON.stringify({ requests: requests.size, responses: responses.size, faults: provider.faults, outcomes, repeated })}`);

    const ended = await endWithSignal(connector, 'SIGINT');
    if (!process.env.QV_UNDER_WINE) assert.deepEqual([ended.code, ended.signal], [null, 'SIGINT']);
    assert.deepEqual(ended.linesAfter, [], 'nothing is logged on the way out');
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
});
