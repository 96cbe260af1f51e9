// The relay connection frame by frame, against a relay server that sends what
// it likes: protocol violations are answered with a 1002 close that names
// them, close frames are answered in kind, long messages leave in 4096-byte
// frames, and a huge message cut into many fragments with pings between them
// is read whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { startConnector, startProvider, SECRET } from './lib/peers.mjs';
import { startRawRelay, frame, closePayload } from './lib/raw-relay.mjs';

const OP = { cont: 0, text: 1, binary: 2, close: 8, ping: 9, pong: 10 };

async function withRawRelay(body, { handler } = {}) {
  const relay = await startRawRelay();
  const provider = await startProvider({ handler });
  const connector = startConnector(['--connection-key', SECRET.connectionKey, '--provider', provider.url, '--server', relay.url]);
  try {
    const conn = await relay.nextConnection();
    const register = await conn.nextMessage();
    assert.match(register.text, /^\{"type":"register"/);
    await body({ conn, connector, provider });
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
  }
}

const closeCode = (f) => (f.payload.length >= 2 ? f.payload.readUInt16BE(0) : null);

test('protocol violations are answered with a 1002 close naming the findings', async (t) => {
  const request = Buffer.from('{"type":"request","id":"x"}');
  const cases = [
    { name: 'masked frame', bytes: frame({ opcode: OP.text, payload: request, mask: [1, 2, 3, 4] }), findings: 'bad MASK' },
    { name: 'reserved bits', bytes: frame({ opcode: OP.text, rsv: 0b101, payload: request }), findings: 'RSV1 set, RSV3 set' },
    { name: 'unknown opcode', bytes: frame({ opcode: 3 }), findings: 'bad opcode 3' },
    { name: 'continuation without a message', bytes: frame({ opcode: OP.cont, payload: 'x' }), findings: 'continuation after FIN' },
    {
      name: 'new message inside a message',
      bytes: Buffer.concat([frame({ opcode: OP.text, fin: false, payload: '{' }), frame({ opcode: OP.text, payload: '}' })]),
      findings: 'data before FIN',
    },
    { name: 'oversized ping', bytes: frame({ opcode: OP.ping, payload: Buffer.alloc(126) }), findings: 'len > 125 for control' },
    { name: 'fragmented ping', bytes: frame({ opcode: OP.ping, fin: false, payload: 'p' }), findings: 'FIN not set on control' },
    {
      name: 'several findings in order',
      bytes: frame({ opcode: OP.ping, fin: false, rsv: 0b010, payload: Buffer.alloc(126), mask: [9, 9, 9, 9] }),
      findings: 'RSV2 set, len > 125 for control, FIN not set on control, bad MASK',
    },
    { name: 'bad close code', bytes: frame({ opcode: OP.close, payload: closePayload(1004) }), findings: 'bad close code 1004' },
    {
      name: 'close reason not UTF-8',
      bytes: frame({ opcode: OP.close, payload: Buffer.concat([closePayload(1000), Buffer.from([0xff])]) }),
      findings: 'invalid utf8 payload in close frame',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await withRawRelay(async ({ conn, connector, provider }) => {
        conn.send(c.bytes);
        const close = await conn.nextFrame((f) => f.opcode === OP.close);
        assert.ok(close.masked && close.fin);
        assert.equal(closeCode(close), 1002);
        assert.equal(close.payload.subarray(2).toString(), c.findings);
        await connector.stderr.waitFor(/disconnected: /);
        assert.ok(
          connector.stderr.messages().includes(`disconnected: read: websocket: ${c.findings} - retrying in 5s`),
          connector.stderr.lines.join('\n'),
        );
        assert.equal(provider.requests.filter((r) => r.url !== '/v1/models').length, 0, 'nothing reached the provider');
      });
    });
  }
});

test('close frames are answered with the same code and no reason', async (t) => {
  const cases = [
    { payload: closePayload(1000, 'bye'), reply: 1000, log: 'websocket: close 1000 (normal): bye' },
    { payload: closePayload(4000), reply: 4000, log: 'websocket: close 4000' },
    { payload: closePayload(1001, 'later'), reply: 1001, log: 'websocket: close 1001 (going away): later' },
    { payload: Buffer.alloc(0), reply: null, log: 'websocket: close 1005 (no status)' },
  ];
  for (const c of cases) {
    await t.test(c.log, async () => {
      await withRawRelay(async ({ conn, connector }) => {
        conn.send(frame({ opcode: OP.close, payload: c.payload }));
        const close = await conn.nextFrame((f) => f.opcode === OP.close);
        assert.equal(closeCode(close), c.reply);
        assert.equal(close.payload.length, c.reply === null ? 0 : 2, 'no reason in the reply');
        await connector.stderr.waitFor(/disconnected: /);
        assert.ok(connector.stderr.messages().includes(`disconnected: read: ${c.log} - retrying in 5s`));
      });
    });
  }
});

test('a long response leaves in masked frames of 4096 payload bytes', async () => {
  const body = Buffer.alloc(20000, 'a');
  const handler = (req, res) =>
    req.url === '/v1/models' ? res.end('{"data":[{"id":"m"}]}') : res.writeHead(200, { 'Content-Length': body.length }).end(body);
  await withRawRelay(
    async ({ conn }) => {
      conn.send(frame({ opcode: OP.text, payload: '{"type":"request","id":"long","path":"/big"}' }));
      const { frames, text } = await conn.nextMessage();
      assert.ok(frames.length > 1);
      frames.forEach((f, i) => {
        assert.ok(f.masked);
        assert.equal(f.opcode, i === 0 ? OP.text : OP.cont);
        assert.equal(f.fin, i === frames.length - 1);
        if (i < frames.length - 1) assert.equal(f.payload.length, 4096);
      });
      const msg = JSON.parse(text);
      assert.equal(msg.id, 'long');
      assert.ok(Buffer.from(msg.body, 'base64').equals(body));
    },
    { handler },
  );
});

test('a huge message in many small fragments with pings between them is read whole and answered', async () => {
  const body = randomBytes(8 << 20);
  const handler = (req, res, got) =>
    req.url === '/v1/models' ? res.end('{"data":[{"id":"m"}]}') : res.writeHead(200).end(got);
  await withRawRelay(
    async ({ conn, provider }) => {
      const text = Buffer.from(JSON.stringify({ type: 'request', id: 'frag', method: 'POST', path: '/echo', body: body.toString('base64') }));
      // Fragments of 1 to 1024 bytes, a ping after every 200th.
      const frames = [];
      let pings = 0;
      for (let off = 0, i = 0; off < text.length; i++) {
        const piece = text.subarray(off, off + 1 + ((i * 7919) % 1024));
        off += piece.length;
        frames.push(frame({ opcode: i === 0 ? OP.text : OP.cont, fin: off >= text.length, payload: piece }));
        if (i % 200 === 0) frames.push(frame({ opcode: OP.ping, payload: `p${pings++}` }));
      }
      assert.ok(frames.length > 20000);
      conn.send(Buffer.concat(frames));
      for (let i = 0; i < pings; i++) {
        const pong = await conn.nextFrame((f) => f.opcode === OP.pong, 30000);
        assert.equal(pong.payload.toString(), `p${i}`);
      }
      const answer = JSON.parse((await conn.nextMessage(60000)).text);
      assert.equal(answer.id, 'frag');
      assert.equal(answer.status, 200);
      assert.ok(provider.requests.at(-1).body.equals(body), 'the whole body reached the provider');
      assert.ok(Buffer.from(answer.body, 'base64').equals(body), 'and came back whole');
    },
    { handler },
  );
});
