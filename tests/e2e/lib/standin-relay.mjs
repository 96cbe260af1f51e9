// A stand-in for the relay server, for the demo and the end-to-end tests.
// Connectors dial it on /ws (the `ws` relay of peers.mjs) and register; its
// HTTP front door turns every request it receives into a "request" message for
// the last registered connector, and the matching "response" message back into
// the HTTP answer. Run it directly to keep one up until it is stopped:
//   node tests/e2e/lib/standin-relay.mjs
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { once } from 'node:events';
import { pathToFileURL } from 'node:url';
import { startRelay, withTimeout } from './peers.mjs';

// Headers that describe one HTTP connection rather than the message, so they
// stop at the front door in both directions.
const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'te', 'trailer', 'transfer-encoding', 'upgrade']);

function endToEnd(headers) {
  return Object.fromEntries(
    Object.entries(headers ?? {})
      .filter(([name]) => !HOP_BY_HOP.has(name.toLowerCase()))
      .map(([name, value]) => [name, Array.isArray(value) ? value.join(', ') : value]),
  );
}

function answer(res, response) {
  const fail = (text) => res.writeHead(502, { 'Content-Type': 'text/plain; charset=utf-8' }).end(text);
  if (response.error !== undefined) return fail(response.error);
  try {
    res.writeHead(response.status, endToEnd(response.headers));
  } catch (e) {
    // A head that node will not write (a value that is not Latin-1, say).
    return fail(`the stand-in relay cannot pass this answer on: ${e.message}`);
  }
  res.end(Buffer.from(response.body ?? '', 'base64'));
}

// log: called with one line of text for each thing that happens; port is
// startRelay's.
export async function startStandinRelay({ log = () => {}, port } = {}) {
  const relay = await startRelay({ port });
  let current = null; // the last registered connector: its connection and the requests waiting on it
  const registrationWaiters = [];

  relay.onConnection((conn) => {
    const link = { conn, key: null, models: null, waiting: new Map() };
    conn.messages.consume(({ text }) => {
      let msg;
      try {
        msg = JSON.parse(text);
      } catch {
        return log(`unreadable message from the connector: ${JSON.stringify(text.slice(0, 80))}`);
      }
      if (msg?.type === 'register' && link.key === null) {
        link.key = msg.key;
        link.models = msg.models ?? [];
        current = link;
        log(`connector registered, models: ${JSON.stringify(link.models)}`);
        registrationWaiters.splice(0).forEach((resolve) => resolve());
      } else if (msg?.type === 'response' && link.waiting.has(msg.id)) {
        const res = link.waiting.get(msg.id);
        link.waiting.delete(msg.id);
        log(`response ${msg.id}: ${msg.error !== undefined ? `error ${JSON.stringify(msg.error)}` : msg.status}`);
        answer(res, msg);
      }
    });
    conn.closed.then(() => {
      if (current === link) current = null;
      for (const [id, res] of link.waiting) answer(res, { error: `connector went away before answering request ${id}` });
      link.waiting.clear();
    });
  });

  const frontDoor = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const link = current;
      if (!link) return res.writeHead(503, { 'Content-Type': 'text/plain' }).end('no connector registered');
      const id = randomUUID();
      const q = req.url.indexOf('?');
      link.waiting.set(id, res);
      link.conn.send({
        type: 'request',
        id,
        method: req.method,
        path: q < 0 ? req.url : req.url.slice(0, q),
        query: q < 0 ? '' : req.url.slice(q + 1),
        headers: endToEnd(req.headers),
        body: Buffer.concat(chunks).toString('base64'),
      });
      log(`request ${id}: ${req.method} ${req.url} -> connector`);
    });
  });
  frontDoor.listen(0, '127.0.0.1');
  await once(frontDoor, 'listening');

  return {
    relayUrl: relay.url,
    frontDoorUrl: `http://127.0.0.1:${frontDoor.address().port}`,
    // The key and models of the last connector that registered, or null.
    get registered() {
      return current && { key: current.key, models: current.models };
    },
    // Resolves once a connector is registered (at once if one is).
    waitForConnector(ms = 20000) {
      if (current) return Promise.resolve();
      return withTimeout(new Promise((resolve) => registrationWaiters.push(resolve)), ms, 'a connector to register');
    },
    async close() {
      frontDoor.closeAllConnections();
      await new Promise((r) => frontDoor.close(r));
      await relay.close();
    },
  };
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const log = (line) => console.log(line);
  const standin = await startStandinRelay({ log });
  log(`connectors dial ${standin.relayUrl}`);
  log(`front door at ${standin.frontDoorUrl}`);
  const stop = () => standin.close().then(() => process.exit(0));
  process.on('SIGINT', stop).on('SIGTERM', stop);
}
