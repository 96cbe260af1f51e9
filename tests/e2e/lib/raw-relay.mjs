// A relay server of our own that speaks WebSocket frame by frame, for what a
// well-behaved server library will not send: masked frames, reserved bits,
// bad close codes, oversized control frames, odd fragmentation.
import net from 'node:net';
import crypto from 'node:crypto';
import { once } from 'node:events';
import { withTimeout } from './peers.mjs';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// Builds one frame as the server sends it (unmasked unless a mask is given).
export function frame({ fin = true, rsv = 0, opcode, payload = Buffer.alloc(0), mask = null, length = null }) {
  payload = Buffer.from(payload);
  const len = length ?? payload.length;
  let head;
  if (len < 126) {
    head = Buffer.from([0, len]);
  } else if (len < 65536) {
    head = Buffer.alloc(4);
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  } else {
    head = Buffer.alloc(10);
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(len), 2);
  }
  head[0] = (fin ? 0x80 : 0) | (rsv << 4) | opcode;
  if (mask) {
    head[1] |= 0x80;
    const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
    return Buffer.concat([head, Buffer.from(mask), masked]);
  }
  return Buffer.concat([head, payload]);
}

export const closePayload = (code, reason = '') => {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(code);
  return Buffer.concat([b, Buffer.from(reason)]);
};

// One connector connection: the frames it sent, parsed, and a way to send raw bytes.
class RawConnection {
  constructor(socket) {
    this.socket = socket;
    this.frames = [];
    this.waiters = [];
    this.buffer = Buffer.alloc(0);
    this.ended = new Promise((resolve) => socket.on('close', resolve));
  }
  feed(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const b = this.buffer;
      if (b.length < 2) return;
      let len = b[1] & 0x7f;
      let off = 2;
      if (len === 126) {
        if (b.length < 4) return;
        len = b.readUInt16BE(2);
        off = 4;
      } else if (len === 127) {
        if (b.length < 10) return;
        len = Number(b.readBigUInt64BE(2));
        off = 10;
      }
      const masked = (b[1] & 0x80) !== 0;
      const mask = masked ? b.subarray(off, off + 4) : null;
      if (masked) off += 4;
      if (b.length < off + len) return;
      const payload = Buffer.from(b.subarray(off, off + len));
      if (mask) for (let i = 0; i < payload.length; i++) payload[i] ^= mask[i % 4];
      const f = { fin: (b[0] & 0x80) !== 0, rsv: (b[0] >> 4) & 7, opcode: b[0] & 0x0f, masked, payload };
      this.buffer = b.subarray(off + len);
      this.frames.push(f);
      this.waiters = this.waiters.filter((w) => !w(f));
    }
  }
  // The next frame the connector sends that satisfies pred (already received or still to come).
  nextFrame(pred = () => true, ms = 10000) {
    const i = this.frames.findIndex(pred);
    if (i >= 0) return Promise.resolve(this.frames.splice(i, 1)[0]);
    return withTimeout(
      new Promise((resolve) =>
        this.waiters.push((f) => {
          if (!pred(f)) return false;
          this.frames.splice(this.frames.indexOf(f), 1);
          resolve(f);
          return true;
        }),
      ),
      ms,
      'a frame from the connector',
    );
  }
  // The next whole text message, from its frames.
  async nextMessage(ms = 10000) {
    const parts = [];
    for (;;) {
      const f = await this.nextFrame((x) => x.opcode === 1 || x.opcode === 0, ms);
      parts.push(f);
      if (f.fin) break;
    }
    return { frames: parts, text: Buffer.concat(parts.map((p) => p.payload)).toString('utf8') };
  }
  send(bytes) {
    this.socket.write(bytes);
  }
}

// Accepts connectors, answers their upgrade request correctly (or with
// `answer(key)` when given), then hands over the raw connection.
export async function startRawRelay({ answer } = {}) {
  const queue = [];
  const waiters = [];
  const server = net.createServer((socket) => {
    let head = Buffer.alloc(0);
    const onData = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.off('data', onData);
      const key = /sec-websocket-key: *(.*)\r\n/i.exec(head.subarray(0, end).toString())[1].trim();
      const accept = crypto.createHash('sha1').update(key + GUID).digest('base64');
      socket.write(
        answer
          ? answer(key)
          : `HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`,
      );
      const conn = new RawConnection(socket);
      socket.on('data', (c) => conn.feed(c));
      conn.feed(head.subarray(end + 4));
      const w = waiters.shift();
      if (w) w(conn);
      else queue.push(conn);
    };
    socket.on('data', onData);
    socket.on('error', () => {});
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  const sockets = [];
  server.on('connection', (s) => sockets.push(s));
  return {
    url: `ws://127.0.0.1:${port}/ws`,
    nextConnection: (ms = 15000) =>
      queue.length ? Promise.resolve(queue.shift()) : withTimeout(new Promise((r) => waiters.push(r)), ms, 'a connector'),
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}
