// A relay server that misbehaves at random over more than ten thousand
// requests: it drops the TCP connection right after the handshake, right after
// the register message, in the middle of a frame and while requests are in
// flight, closes with random valid codes and pings at random. Through all of
// it the program stays up, waits 5 s after every ended attempt, registers
// anew each time, answers only on the connection a request came on, never
// twice, and loses no answer while its connection stays up. Relay and
// provider are reached by name where the machine allows it, so that every
// attempt's lookups mix with the descriptors that the drops close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startConnector, startRelay, startProvider, NAMES, NO_NAMES, SECRET } from './lib/peers.mjs';
import { frame } from './lib/raw-relay.mjs';
import { seededRandom, until, endWithSignal } from './lib/chaos.mjs';

const KEY = SECRET.connectionKey;
const MODELS = ['chaos-a', 'chaos-b'];
const TOTAL_REQUESTS = 10000;
const FAULTS = ['after-handshake', 'after-register', 'mid-frame', 'in-flight', 'close'];
const CLOSE_NAMES = {
  1000: 'normal', 1001: 'going away', 1002: 'protocol error', 1003: 'unsupported data', 1007: 'invalid payload data',
  1008: 'policy violation', 1009: 'message too big', 1010: 'mandatory extension missing', 1011: 'internal server error',
};
// Valid codes that both the relay library may send and the program accepts.
const CLOSE_CODES = [1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 3000, 3999, 4000, 4999];
// A dropped connection ends the read with the end of the stream, a reset, or
// the failure of a write that ran into the drop first: a response, or the
// pong to a ping still unread, whose failure the next read reports.
const DROPPED = /^read: (websocket: close 1006 \(abnormal closure\): unexpected EOF|(Recv|Send) failure: .+)$/;

test('a relay that drops, closes and pings at random loses no answer whose connection stayed up', async (t) => {
  const random = seededRandom((s) => t.diagnostic(s));
  // Every kind at least twice, then two more at random: 12 faults, each
  // followed by the fixed 5 s wait.
  const plan = random.shuffle([...FAULTS, ...FAULTS, random.pick(FAULTS), random.pick(FAULTS)]);

  const byName = !NO_NAMES;
  if (!byName) t.diagnostic(`peers reached by address: ${NO_NAMES}`);
  const provider = await startProvider({
    models: MODELS,
    host: byName ? NAMES.provider : undefined,
    handler(req, res, body) {
      const url = new URL(req.url, 'http://x');
      if (url.pathname === '/v1/models') {
        return res.end(JSON.stringify({ data: MODELS.map((id) => ({ id })) }));
      }
      const delay = Number(url.searchParams.get('d'));
      setTimeout(() => res.writeHead(200, { 'Content-Type': 'application/octet-stream' }).end(body), delay);
    },
  });
  // node:http closes a kept-alive connection after 5 s idle, as long as the
  // reconnect wait: a POST sent on one just then would rightly fail without
  // being sent again. That race belongs to the provider tests, not here.
  provider.server.keepAliveTimeout = 0;
  const relay = await startRelay({ host: byName ? NAMES.relay : undefined });
  const connector = startConnector([
    '--connection-key', KEY, '--provider', provider.url, '--server', relay.url, '--upstream-key', SECRET.upstreamKey,
  ], { byName });

  const sent = new Map(); // id -> { conn: index, body, phase }
  const answered = new Map(); // id -> index of the connection it came on
  const violations = [];
  const connections = [];
  let sequence = 0;

  // Follows one connection: its register message, its answers and its pongs.
  function watch(c, index) {
    const state = { c, index, register: null, pings: [], pongs: [], messages: 0 };
    c.messages.consume(({ text }) => {
      state.messages++;
      let m;
      try {
        m = JSON.parse(text);
      } catch {
        return violations.push(`connection ${index}: not JSON: ${text.slice(0, 80)}`);
      }
      if (state.messages === 1) {
        state.register = m;
        if (m.type !== 'register') violations.push(`connection ${index}: first message is ${text.slice(0, 80)}`);
        return undefined;
      }
      const request = sent.get(m.id);
      if (!request) return violations.push(`connection ${index}: answer to unknown id ${m.id}`);
      if (request.conn !== index) violations.push(`${m.id} of connection ${request.conn} answered on connection ${index}`);
      if (answered.has(m.id)) violations.push(`${m.id} answered twice`);
      answered.set(m.id, index);
      if (m.status !== 200 || !Buffer.from(m.body ?? '', 'base64').equals(request.body)) {
        violations.push(`${m.id}: wrong answer ${text.slice(0, 120)}`);
      }
      return undefined;
    });
    c.pongs.consume((data) => state.pongs.push(data.toString()));
    return state;
  }

  // Sends count requests on the connection, with pings at random among them.
  function sendRequests(state, count, phase) {
    const ids = [];
    for (let i = 0; i < count; i++) {
      const id = `c${state.index}-${phase}-${sequence++}`;
      const body = random.bytes(random.int(0, 1500));
      sent.set(id, { conn: state.index, body, phase });
      ids.push(id);
      state.c.send({ type: 'request', id, method: 'POST', path: `/echo/${id}`, query: `d=${random.int(0, 30)}`, body: body.toString('base64') });
      if (random.chance(0.02)) {
        const payload = `ping-${state.index}-${state.pings.length}`;
        state.pings.push(payload);
        state.c.ws.ping(payload);
      }
    }
    return ids;
  }

  const allAnswered = (ids) => ids.every((id) => answered.has(id));
  const report = { faults: {}, requests: 0, outstandingAtDrop: 0, pings: 0, pongs: 0 };

  try {
    for (let index = 0; index <= plan.length; index++) {
      const fault = plan[index] ?? 'none';
      const c = await relay.nextConnection(30000);
      const state = watch(c, index);
      connections.push({ state, fault, openedAt: c.openedAt });

      if (fault === 'after-handshake') {
        c.ws._socket.destroy();
      } else {
        await until(connector, () => state.register !== null, 15000, `the register message on connection ${index}`);
        if (fault === 'after-register') {
          c.ws._socket.destroy();
        } else if (fault === 'none') {
          const ids = sendRequests(state, Math.max(2000, TOTAL_REQUESTS - sent.size), 'final');
          await until(connector, () => allAnswered(ids), 120000, () => `all answers on the last connection (${ids.filter((id) => !answered.has(id)).length} missing)`);
        } else {
          // Phase A: everything answered while the connection stays up.
          const steady = sendRequests(state, 600, 'steady');
          await until(connector, () => allAnswered(steady), 60000, () => `answers on connection ${index} (${steady.filter((id) => !answered.has(id)).length} missing)`);
          // Phase B: the fault strikes with requests in flight.
          const racing = sendRequests(state, 300, 'racing');
          const threshold = random.int(0, 75);
          await until(connector, () => racing.filter((id) => answered.has(id)).length >= threshold, 60000, `${threshold} answers before the fault`);
          const outstanding = racing.filter((id) => !answered.has(id)).length;
          report.outstandingAtDrop += outstanding;
          if (fault === 'in-flight') {
            c.ws.terminate();
          } else if (fault === 'mid-frame') {
            // Half of a request frame, then the connection ends: that request must never run.
            const id = `c${index}-half`;
            const text = JSON.stringify({ type: 'request', id, method: 'POST', path: `/echo/${id}`, body: random.bytes(4000).toString('base64') });
            const bytes = frame({ opcode: 1, payload: text });
            c.ws._socket.write(bytes.subarray(0, random.int(1, bytes.length - 1)));
            c.ws._socket.destroy();
          } else {
            state.closeCode = random.pick(CLOSE_CODES);
            state.closeReason = `chaos ${index}`;
            c.ws.close(state.closeCode, state.closeReason);
          }
        }
      }
      report.faults[fault] = (report.faults[fault] ?? 0) + 1;
      if (fault !== 'none') connections.at(-1).closed = await c.closed;
    }

    // The program is still up and still answers on its live connection.
    assert.equal(connector.proc.exitCode, null, 'the program is still running');
    assert.equal(connector.proc.signalCode, null);
    assert.deepEqual(violations, []);

    // Every attempt after a fault came about 5 s after the previous connection ended.
    for (let i = 1; i < connections.length; i++) {
      const waited = connections[i].openedAt - connections[i - 1].closed.at;
      assert.ok(waited >= 4500 && waited < 8000, `attempt ${i} came ${waited} ms after connection ${i - 1} ended`);
    }
    // Each attempt discovered the models again and registered with them.
    assert.equal(provider.requests.filter((r) => r.url === '/v1/models').length, connections.length);
    for (const { state, fault } of connections) {
      if (fault === 'after-handshake') continue;
      assert.deepEqual(state.register, { type: 'register', key: KEY, models: MODELS }, `register on connection ${state.index}`);
    }
    // A close frame was answered with its own code.
    for (const { state, fault, closed } of connections) {
      if (fault === 'close') assert.equal(closed.code, state.closeCode, `close reply on connection ${state.index}`);
    }

    // No answer lost where its connection stayed up: every steady and final
    // request; racing requests may only be missing where their connection dropped.
    const lost = [...sent].filter(([id, r]) => r.phase !== 'racing' && !answered.has(id)).map(([id]) => id);
    assert.deepEqual(lost, []);
    // No request reached the provider twice, and no half-read one at all.
    const echoed = provider.requests.filter((r) => r.url.startsWith('/echo/')).map((r) => r.url.split('?')[0].slice(6));
    assert.equal(new Set(echoed).size, echoed.length, 'a request reached the provider twice');
    assert.deepEqual(echoed.filter((id) => id.endsWith('-half')), []);

    // The log: one "disconnected" line per fault, worded for its kind, and
    // write errors only for answers whose connection had gone.
    const messages = connector.stderr.messages();
    const disconnected = messages.filter((m) => m.startsWith('disconnected: ')).map((m) => m.slice(14, -17));
    assert.equal(disconnected.length, plan.length, messages.join('\n'));
    plan.forEach((fault, i) => {
      const text = disconnected[i];
      const { state } = connections[i];
      if (fault === 'close') {
        const name = CLOSE_NAMES[state.closeCode] ? ` (${CLOSE_NAMES[state.closeCode]})` : '';
        assert.equal(text, `read: websocket: close ${state.closeCode}${name}: ${state.closeReason}`);
      } else if (fault === 'after-handshake') {
        assert.ok(DROPPED.test(text) || /^register: .+$/.test(text), `${fault}: ${text}`);
      } else {
        assert.match(text, DROPPED, fault);
      }
    });
    for (const m of messages.filter((x) => x.startsWith('write error for request '))) {
      const id = /^write error for request (\S+): .+$/.exec(m)?.[1];
      assert.equal(sent.get(id)?.phase, 'racing', m);
      assert.ok(!answered.has(id), `${m}, yet it was answered`);
    }
    const known = /^(advertising models: \[chaos-a chaos-b\]|connected to server .+|disconnected: .+ - retrying in 5s|write error for request .+)$/;
    assert.deepEqual(messages.filter((m) => !known.test(m)), []);

    for (const { state } of connections) {
      report.pings += state.pings.length;
      report.pongs += state.pongs.length;
      // Pongs come back in the order of the pings; only those sent just
      // before a drop may be missing.
      assert.deepEqual(state.pongs, state.pings.slice(0, state.pongs.length), `pongs on connection ${state.index}`);
    }
    report.endings = {};
    for (const text of disconnected) {
      const ending = text.replace(/\d+/g, 'N');
      report.endings[ending] = (report.endings[ending] ?? 0) + 1;
    }
    report.requests = sent.size;
    report.answered = answered.size;
    report.writeErrors = messages.filter((m) => m.startsWith('write error')).length;
    assert.ok(sent.size >= TOTAL_REQUESTS);

    const ended = await endWithSignal(connector, 'SIGTERM');
    if (!process.env.QV_UNDER_WINE) assert.deepEqual([ended.code, ended.signal], [null, 'SIGTERM']);
    assert.deepEqual(ended.linesAfter, [], 'nothing is logged on the way out');
    t.diagnostic(`chaos relay: ${JSON.stringify(report)}`);
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
});
