// An https provider whose certificate is not trusted, expired or issued for
// another name is refused: at discovery, where the attempt ends before any
// dial, and for a forwarded request, whose response carries the error. The
// trusted CA is the one SSL_CERT_FILE names; nothing switches the check off.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import crypto from 'node:crypto';
import { once } from 'node:events';
import { SECRET, startConnector, startRelay, withTimeout } from './lib/peers.mjs';
import { makeCa } from './lib/tls.mjs';

// An https provider on 127.0.0.1, reached as localhost (the Windows TLS stack
// matches no certificate issued to an address). use() swaps its certificate
// for the connections that follow and ends the idle ones, so that the next
// request needs a new handshake; new ticket keys keep an earlier session from
// being resumed without one.
async function startTlsProvider({ cert, key }) {
  const requests = [];
  const server = https.createServer({ cert, key }, (req, res) => {
    requests.push(req.url);
    res.writeHead(200, { 'Content-Type': 'application/json' }).end('{"data":[{"id":"m1"}]}');
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  const connections = () => new Promise((resolve, reject) => server.getConnections((e, n) => (e ? reject(e) : resolve(n))));
  return {
    port,
    url: `https://localhost:${port}`,
    requests,
    async use(next) {
      server.setSecureContext({ cert: next.cert, key: next.key, ticketKeys: crypto.randomBytes(48) });
      server.closeIdleConnections();
      for (let i = 0; i < 100 && (await connections()) > 0; i++) await new Promise((r) => setTimeout(r, 20));
    },
    async close() {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

test('an https provider must show a valid certificate for its name', async (t) => {
  const ca = makeCa({ names: ['localhost'] });
  const stranger = makeCa({ names: ['localhost'] });
  const bad = {
    'not trusted': stranger,
    expired: ca.issue({ expired: true }),
    'for another name': ca.issue({ names: ['other.example'] }),
  };
  const env = { SSL_CERT_FILE: ca.caFile };
  const relay = await startRelay();
  try {
    await t.test('at discovery: the attempt ends before any dial', async (t) => {
      for (const [name, credentials] of Object.entries(bad)) {
        await t.test(name, async () => {
          const provider = await startTlsProvider(credentials);
          const connector = startConnector(['--connection-key', SECRET.connectionKey, '--provider', provider.url, '--server', relay.url], { env });
          try {
            const line = await connector.stderr.waitFor(/disconnected: /);
            const listing = `Get "${provider.url}/v1/models": `;
            assert.ok(line.includes(`disconnected: fetch models: ${listing}`), line);
            assert.equal(provider.requests.length, 0);
            assert.equal(relay.all.length, 0, 'no dial was made');
          } finally {
            await connector.stop();
            await provider.close();
          }
        });
      }
    });

    await t.test('for a forwarded request: the response carries the error', async () => {
      const provider = await startTlsProvider(ca);
      const connector = startConnector(['--connection-key', SECRET.connectionKey, '--provider', provider.url, '--server', relay.url], { env });
      try {
        const conn = await relay.nextConnection();
        assert.equal((await conn.next()).type, 'register');
        let id = 0;
        const ask = async () => {
          conn.send({ type: 'request', id: `r${++id}`, method: 'GET', path: '/v1/models' });
          const answer = await withTimeout(conn.next(), 20000, 'the response');
          assert.equal(answer.id, `r${id}`);
          return answer;
        };
        for (const [name, credentials] of Object.entries(bad)) {
          await provider.use(credentials);
          const seen = provider.requests.length;
          const answer = await ask();
          assert.ok(answer.error?.startsWith(`upstream: Get "${provider.url}/v1/models": `), `${name}: ${JSON.stringify(answer)}`);
          assert.equal(answer.status, undefined);
          assert.equal(provider.requests.length, seen, `${name}: nothing reached the provider`);
        }
        // The same path works again once the certificate is right.
        await provider.use(ca);
        assert.equal((await ask()).status, 200);
      } finally {
        await connector.stop();
        await provider.close();
      }
    });
  } finally {
    await relay.close();
    ca.remove();
    stranger.remove();
  }
});
