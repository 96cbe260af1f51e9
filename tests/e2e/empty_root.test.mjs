// The static Linux program in a root that holds nothing but the program, the
// two files name resolution reads and, where a distribution keeps it, a CA
// bundle: no shared library, no NSS module, no OpenSSL configuration, no
// locale. From there it reaches a relay and a provider outside the root by
// names of that root's /etc/hosts, over ws and over wss, and it refuses to
// speak TLS unverified when the root holds no trusted roots.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { BIN, NAMES, SECRET, startConnector, startRelay, startProvider } from './lib/peers.mjs';
import { makeCa } from './lib/tls.mjs';

const KEY = SECRET.connectionKey;
const MODELS = ['rootless'];
// Not the Debian place, so that the program is seen to look beyond it.
const BUNDLE = 'etc/pki/tls/certs/ca-bundle.crt';

// Whether an ELF program names no program interpreter, that is, needs no
// shared library at all.
function isStaticElf(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.readUInt32BE(0) !== 0x7f454c46 || bytes[4] !== 2) return false; // 64-bit ELF only
  const phoff = Number(bytes.readBigUInt64LE(0x20));
  const phentsize = bytes.readUInt16LE(0x36);
  const phnum = bytes.readUInt16LE(0x38);
  const PT_INTERP = 3;
  for (let i = 0; i < phnum; i++) {
    if (bytes.readUInt32LE(phoff + i * phentsize) === PT_INTERP) return false;
  }
  return true;
}

function whyNot() {
  if (process.env.QV_UNDER_WINE || process.env.QV_UNDER_QEMU) return 'the program runs under an emulator that lives outside the root';
  if (!isStaticElf(BIN)) return 'the program is linked dynamically (a sanitizer build) and needs its libraries beside it';
  if (spawnSync('chroot', ['/', 'true']).status !== 0) return 'chroot needs root';
  return false;
}

// Nothing of the test machine's environment but the PATH that finds chroot.
const bareEnvironment = () =>
  Object.fromEntries(Object.keys(process.env).map((name) => [name, name === 'PATH' ? process.env.PATH : undefined]));

// A root with the program, its /etc/hosts naming the test peers, an
// /etc/resolv.conf, and the CA bundle when given.
function makeRoot(caPem) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-root-'));
  fs.copyFileSync(BIN, path.join(root, 'quorvel-connector'));
  fs.chmodSync(path.join(root, 'quorvel-connector'), 0o755);
  fs.mkdirSync(path.join(root, 'etc'));
  fs.writeFileSync(path.join(root, 'etc/hosts'), `127.0.0.1 localhost ${NAMES.relay} ${NAMES.provider}\n`);
  fs.writeFileSync(path.join(root, 'etc/resolv.conf'), 'nameserver 127.0.0.1\n');
  if (caPem) {
    fs.mkdirSync(path.join(root, path.dirname(BUNDLE)), { recursive: true });
    fs.writeFileSync(path.join(root, BUNDLE), caPem);
  }
  return { root, remove: () => fs.rmSync(root, { recursive: true, force: true }) };
}

test('in a root with nothing but the program, it resolves, registers and forwards over ws and wss', { skip: whyNot() }, async (t) => {
  const ca = makeCa({ names: [NAMES.relay] });
  const { root, remove } = makeRoot(fs.readFileSync(ca.caFile));
  const provider = await startProvider({
    models: MODELS,
    host: NAMES.provider,
    handler(req, res, body) {
      if (req.url === '/v1/models') return res.end(JSON.stringify({ data: MODELS.map((id) => ({ id })) }));
      return res.writeHead(201, { 'X-Seen': req.url }).end(body);
    },
  });
  try {
    for (const tls of [false, true]) {
      await t.test(tls ? 'wss' : 'ws', async () => {
        const relay = await startRelay({ host: NAMES.relay, tls: tls ? { cert: ca.cert, key: ca.key } : null });
        const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], {
          root,
          env: bareEnvironment(),
        });
        try {
          const conn = await relay.nextConnection();
          assert.deepEqual(await conn.next(), { type: 'register', key: KEY, models: MODELS });
          conn.send({ type: 'request', id: 'r1', method: 'POST', path: '/v1/echo', body: Buffer.from('in and out').toString('base64') });
          const answer = await conn.next();
          assert.equal(answer.id, 'r1');
          assert.equal(answer.status, 201);
          assert.equal(answer.headers['X-Seen'], '/v1/echo');
          assert.equal(Buffer.from(answer.body, 'base64').toString(), 'in and out');
        } finally {
          await connector.stop();
          await relay.close();
        }
      });
    }
  } finally {
    await provider.close();
    remove();
    ca.remove();
  }
});

test('in a root without trusted roots, wss fails with the reason and connects nowhere unverified', { skip: whyNot() }, async () => {
  const ca = makeCa({ names: [NAMES.relay] });
  const { root, remove } = makeRoot(null);
  const provider = await startProvider({ models: MODELS, host: NAMES.provider });
  const relay = await startRelay({ host: NAMES.relay, tls: { cert: ca.cert, key: ca.key } });
  let connected = false;
  relay.onConnection(() => (connected = true));
  const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], {
    root,
    env: bareEnvironment(),
  });
  try {
    const line = await connector.stderr.waitFor(/disconnected: /);
    assert.match(
      line,
      /disconnected: dial: no trusted root certificates found: set SSL_CERT_FILE to a file of trusted CA certificates - retrying in 5s$/,
    );
    assert.equal(connected, false);
  } finally {
    await connector.stop();
    await relay.close();
    await provider.close();
    remove();
    ca.remove();
  }
});
