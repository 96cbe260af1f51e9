// How the relay server is reached: wss verified against the trust store that
// SSL_CERT_FILE names, and tunnels through real HTTP CONNECT and SOCKS5
// proxies with credentials. Loopback is never proxied, so the relay goes by a
// name under .test that only the proxies resolve (to 127.0.0.1).
import { test } from 'node:test';
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import { startConnector, startRelay, startProvider, startNetPeer, WINE_TLS_GAP, SECRET } from './lib/peers.mjs';
import { makeCa } from './lib/tls.mjs';

const KEY = SECRET.connectionKey;
const PROXY_PASSWORD = SECRET.proxyPassword;

async function attempt({ relay, provider, env = {} }, check) {
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], { env });
  try {
    await check(connector);
    const output = connector.stderr.lines.join('\n');
    assert.ok(!output.includes(KEY), 'the key never shows');
    assert.ok(!output.includes(PROXY_PASSWORD), 'a proxy password never shows');
  } finally {
    await connector.stop();
  }
}

async function registers(relay, connector) {
  const conn = await relay.nextConnection();
  const register = await conn.next();
  assert.equal(register.key, KEY);
  await connector.stderr.waitFor(/connected to server /);
}

test('wss: the relay certificate is verified against the trust store', async (t) => {
  const ca = makeCa({ names: ['localhost', '127.0.0.1'] });
  // By name: the Windows TLS stack matches no certificate issued to an address.
  const relay = await startRelay({ tls: { cert: ca.cert, key: ca.key }, host: 'localhost' });
  const provider = await startProvider();
  try {
    await t.test('trusted through SSL_CERT_FILE', () =>
      attempt({ relay, provider, env: { SSL_CERT_FILE: ca.caFile } }, (c) => registers(relay, c)));
    // On Windows the variable must be read as Unicode: in the ANSI code page
    // these letters are lost or are not the UTF-8 that file names are opened by.
    await t.test('trusted through SSL_CERT_FILE in a folder named beyond ASCII', () => {
      const caFile = path.join(path.dirname(ca.caFile), 'Zoë-Ωμέγα', 'ca.pem');
      fs.mkdirSync(path.dirname(caFile));
      fs.copyFileSync(ca.caFile, caFile);
      return attempt({ relay, provider, env: { SSL_CERT_FILE: caFile } }, (c) => registers(relay, c));
    });
    await t.test('not trusted without it', { skip: WINE_TLS_GAP }, () =>
      attempt({ relay, provider, env: { SSL_CERT_FILE: '' } }, async (c) => {
        const line = await c.stderr.waitFor(/disconnected: /);
        assert.match(line, /disconnected: dial: .*certificate.* - retrying in 5s$/i);
      }));
    for (const [name, issued] of [
      ['a certificate for another name is refused', { names: ['other.example'] }],
      ['an expired certificate is refused', { expired: true }],
    ]) {
      await t.test(name, async () => {
        const bad = await startRelay({ tls: ca.issue(issued), host: 'localhost' });
        try {
          await attempt({ relay: bad, provider, env: { SSL_CERT_FILE: ca.caFile } }, async (c) => {
            const line = await c.stderr.waitFor(/disconnected: /);
            assert.match(line, /disconnected: dial: .+ - retrying in 5s$/);
            assert.equal(bad.all.length, 0, 'no WebSocket was opened');
          });
        } finally {
          await bad.close();
        }
      });
    }
  } finally {
    await relay.close();
    await provider.close();
    ca.remove();
  }
});

test('the relay through proxies with credentials', async (t) => {
  const relay = await startRelay({ host: 'relay.test' });
  const provider = await startProvider();
  const connect = await startNetPeer('connect-proxy');
  const socks = await startNetPeer('socks-proxy');
  const auth = `u:${encodeURIComponent(PROXY_PASSWORD)}`;
  try {
    await t.test('HTTP CONNECT proxy', () =>
      attempt({ relay, provider, env: { HTTP_PROXY: `http://${auth}@127.0.0.1:${connect.port}` } }, (c) =>
        registers(relay, c)));
    await t.test('SOCKS5 proxy, destination sent as a name', () =>
      attempt({ relay, provider, env: { HTTP_PROXY: `socks5://${auth}@127.0.0.1:${socks.port}` } }, (c) =>
        registers(relay, c)));
    await t.test('wrong proxy credentials fail the dial with the reason phrase', () =>
      attempt({ relay, provider, env: { HTTP_PROXY: `http://u:nope@127.0.0.1:${connect.port}` } }, async (c) => {
        const line = await c.stderr.waitFor(/disconnected: /);
        assert.match(line, /disconnected: dial: .*Proxy Authentication Required - retrying in 5s$/);
      }));
    // A scheme the dial does not speak is refused as written, however much of
    // the value could pass for a host name.
    for (const scheme of ['https', 'ftp', 'socks4']) {
      await t.test(`a proxy scheme the relay dial does not speak: ${scheme}`, () =>
        attempt({ relay, provider, env: { HTTP_PROXY: `${scheme}://127.0.0.1:${connect.port}` } }, async (c) => {
          await c.stderr.waitFor(/disconnected: /);
          assert.ok(c.stderr.messages().includes(`disconnected: dial: proxy: unknown scheme: ${scheme} - retrying in 5s`));
        }));
    }
    // Written without a scheme ("user:password@host:port", which a URL parser
    // would read as the scheme "u"), the value is an http proxy all the same.
    for (const [name, proxy] of [
      ['http://', `http://${auth}@127.0.0.1:${connect.port}`],
      ['without a scheme', `${auth}@127.0.0.1:${connect.port}`],
    ]) {
      await t.test(`a provider known only to the proxy is reached through it, for discovery and requests (${name})`, () =>
        attempt(
          { relay, provider: { url: `http://provider.test:${provider.port}` }, env: { HTTP_PROXY: proxy } },
          async (c) => {
            const conn = await relay.nextConnection();
            assert.equal((await conn.next()).type, 'register');
            conn.send({ type: 'request', id: 'via-proxy', method: 'GET', path: '/v1/models' });
            const answer = await conn.next();
            assert.equal(answer.id, 'via-proxy');
            assert.equal(answer.status, 200);
            assert.equal(provider.requests.at(-1).headers.host, `provider.test:${provider.port}`);
            await c.stderr.waitFor(/connected to server /);
          },
        ));
    }
    await t.test('the provider on loopback is reached directly even with a proxy set', () =>
      attempt({ relay, provider, env: { HTTP_PROXY: `http://${auth}@127.0.0.1:${connect.port}` } }, async (c) => {
        await registers(relay, c);
        assert.ok(provider.requests.some((r) => r.url === '/v1/models'));
      }));
  } finally {
    await relay.close();
    await provider.close();
    await connect.close();
    await socks.close();
  }
});

test('a provider request through a proxy of a scheme no client speaks fails as the upstream error', async (t) => {
  // Loopback goes direct, so discovery and the relay link work; only the
  // redirect to a name under .test would take the proxy.
  const relay = await startRelay();
  const provider = await startProvider({
    handler: (req, res) =>
      req.url === '/v1/models'
        ? res.end(JSON.stringify({ data: [{ id: 'm1' }] }))
        : res.writeHead(307, { Location: `http://provider.test:${provider.port}/away` }).end(),
  });
  try {
    for (const scheme of ['ftp', 'socks4']) {
      await t.test(scheme, () =>
        attempt({ relay, provider, env: { HTTP_PROXY: `${scheme}://127.0.0.1:9` } }, async () => {
          const conn = await relay.nextConnection();
          assert.equal((await conn.next()).type, 'register');
          conn.send({ type: 'request', id: 'hop', method: 'POST', path: '/hop', body: '' });
          const answer = await conn.next();
          assert.equal(answer.id, 'hop');
          assert.equal(answer.error, `upstream: Post "http://provider.test:${provider.port}/away": proxy: unknown scheme: ${scheme}`);
          assert.deepEqual(provider.requests.map((r) => r.url), ['/v1/models', '/hop']);
          provider.requests.length = 0;
        }));
    }
  } finally {
    await relay.close();
    await provider.close();
  }
});
