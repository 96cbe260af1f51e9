// The container image as podman runs it, against the stand-in relay and
// provider: its files and configuration, the settings from the environment
// and from a secret file, the user it runs as, its health check through the
// link going down and up again, how it stops, and its messages on bad settings.
//   QV_IMAGE=dist/quorvel-connector-VERSION-image.tar QV_BIN=build/quorvel-connector \
//     node --test tests/package/image.test.mjs
// Needs root, podman and runc (scripts/lib.sh CONTAINER_TEST_DEBS). podman
// keeps its images and containers in a folder of this test's own (vfs storage),
// and the containers share the machine's network, where the peers listen on
// 127.0.0.1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { toolRunner } from './tools.mjs';
import { LineLog, SECRET } from '../e2e/lib/peers.mjs';
import { startStandinRelay } from '../e2e/lib/standin-relay.mjs';
import { startStandinProvider, STANDIN_MODEL } from '../e2e/lib/standin-provider.mjs';

const ARCHIVE = process.env.QV_IMAGE;
if (!ARCHIVE) throw new Error('QV_IMAGE must name the image archive to check');

const ENTRY = '/usr/bin/quorvel-connector-entry';
const USER = '10001:10001';
const KEY = SECRET.connectionKey;
const UPSTREAM_KEY = SECRET.upstreamKey;
const NOTIFY_PEER = new URL('../peers/notify_peer.py', import.meta.url).pathname;

const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-image-test-'));
// runc in this machine's VM fails without these limits; host networking lets
// the container reach the peers on 127.0.0.1.
const RUN_OPTIONS = ['--network', 'host', '--ulimit', 'nofile=1024:1024', '--ulimit', 'nproc=1024:1024'];
const PODMAN_GLOBAL = [
  '--root', path.join(WORK, 'storage'),
  '--runroot', path.join(WORK, 'run'),
  '--storage-driver', 'vfs',
  '--runtime', '/usr/sbin/runc',
  '--cgroup-manager', 'cgroupfs',
  '--events-backend', 'file',
];

const { run, runOk } = toolRunner({ podman: 'podman', tar: 'tar' });
const podman = (args, { env } = {}) => run('podman', [...PODMAN_GLOBAL, ...args], { env: env ?? process.env });
const podmanOk = (args, { env } = {}) => runOk('podman', [...PODMAN_GLOBAL, ...args], { env: env ?? process.env });

process.on('exit', () => {
  spawnSync('podman', [...PODMAN_GLOBAL, 'rm', '--all', '--force', '--time', '0'], { stdio: 'ignore' });
  spawnSync('podman', [...PODMAN_GLOBAL, 'system', 'reset', '--force'], { stdio: 'ignore' });
  fs.rmSync(WORK, { recursive: true, force: true });
});

// podman 4.3 loads the image of this machine's platform from the index.
const loaded = podmanOk(['load', '--input', ARCHIVE]);
const IMAGE = /Loaded image(?:\(s\))?: (\S+)/.exec(loaded)?.[1];
assert.ok(IMAGE, `podman load named no image:\n${loaded}`);

let containers = 0;
const nextName = () => `qv-image-test-${process.pid}-${++containers}`;

// A key file as compose and Kubernetes mount secrets: readable by the
// container's user alone.
function keyFile(name, text) {
  const file = path.join(WORK, name);
  fs.writeFileSync(file, text, { mode: 0o400 });
  fs.chownSync(file, 10001, 10001);
  return file;
}

// Starts the image in the background; returns the container's name.
function startContainer({ env = {}, mounts = [], args = [], extra = [], podmanEnv } = {}) {
  const name = nextName();
  const envArgs = Object.entries(env).flatMap(([k, v]) => ['--env', `${k}=${v}`]);
  const mountArgs = mounts.flatMap(([host, inside]) => ['--volume', `${host}:${inside}:ro`]);
  podmanOk(['run', '--detach', '--name', name, ...RUN_OPTIONS, ...extra, ...envArgs, ...mountArgs, IMAGE, ...args], { env: podmanEnv });
  return name;
}

// Runs the image to its end; its exit status and log.
function runToEnd({ env = {}, mounts = [], args = [] } = {}) {
  const name = startContainer({ env, mounts, args });
  const status = Number(podmanOk(['wait', name]).trim());
  const log = podman(['logs', name]);
  podmanOk(['rm', name]);
  return { status, log: `${log.stdout}${log.stderr}` };
}

const inspect = (name) => JSON.parse(podmanOk(['inspect', name]))[0];

// The health command as the engine runs it: true for healthy.
function healthy(name) {
  const got = podman(['healthcheck', 'run', name]);
  assert.ok(got.status === 0 || got.status === 1, `podman healthcheck run ended with ${got.status}:\n${got.stderr}`);
  return got.status === 0;
}

// Milliseconds until the health command says `want`, asked every 250 ms.
async function untilHealth(name, want, ms) {
  const start = Date.now();
  while (healthy(name) !== want) {
    if (Date.now() - start > ms) assert.fail(`not ${want ? 'healthy' : 'unhealthy'} after ${ms} ms:\n${podman(['logs', name]).stderr}`);
    await new Promise((r) => setTimeout(r, 250));
  }
  return Date.now() - start;
}

test('the image holds the two static programs, the CA bundle, the licenses and a user, and nothing else', () => {
  const config = JSON.parse(podmanOk(['image', 'inspect', IMAGE]))[0];
  assert.equal(config.Os, 'linux');
  assert.equal(config.Architecture, { x64: 'amd64', arm64: 'arm64' }[process.arch]);
  assert.equal(config.Config.User, USER, 'runs as the image\'s own user, not root');
  assert.deepEqual(config.Config.Entrypoint, [ENTRY, 'run']);
  assert.deepEqual(config.Config.Cmd ?? [], []);
  assert.deepEqual(config.Healthcheck?.Test, ['CMD', ENTRY, 'health'], 'the health check in exec form');
  const labels = config.Config.Labels;
  for (const label of ['version', 'source', 'licenses']) assert.ok(labels[`org.opencontainers.image.${label}`], `label ${label}`);

  const name = nextName();
  podmanOk(['create', '--name', name, IMAGE]);
  const tarFile = path.join(WORK, 'export.tar');
  podmanOk(['export', '--output', tarFile, name]);
  podmanOk(['rm', name]);
  const listing = runOk('tar', ['-tvf', tarFile, '--numeric-owner']).trim().split('\n');
  const entries = listing.map((line) => {
    const [mode, owner, , , , name] = line.split(/\s+/);
    return { mode, owner, path: name.replace(/\/$/, '') };
  });
  const files = entries.filter((e) => !e.mode.startsWith('d')).map((e) => e.path);
  const licenses = files.filter((f) => f.startsWith('usr/share/doc/quorvel-connector/LICENSES/'));
  assert.ok(licenses.length > 5, 'the license texts of the tarball');
  assert.deepEqual(
    files.filter((f) => !licenses.includes(f)).sort(),
    ['etc/group', 'etc/passwd', 'etc/ssl/certs/ca-certificates.crt', 'usr/bin/quorvel-connector', 'usr/bin/quorvel-connector-entry',
     'usr/share/doc/quorvel-connector/README.md'].sort(),
    'no shell, no package manager, no library',
  );
  const byPath = Object.fromEntries(entries.map((e) => [e.path, e]));
  assert.equal(byPath['run/quorvel-connector'].owner, '10001/10001', 'the user\'s own folder');
  assert.equal(byPath['run/quorvel-connector'].mode, 'drwx------');
  for (const e of entries.filter((e) => e.path !== 'run/quorvel-connector')) assert.equal(e.owner, '0/0', `owner of /${e.path}`);
});

test('with settings from the environment and the key from a secret file it registers, answers and follows the link', async (t) => {
  const provider = await startStandinProvider();
  let relay = await startStandinRelay();
  const relayPort = new URL(relay.relayUrl).port;
  t.after(async () => {
    await relay?.close();
    await provider.close();
  });
  const name = startContainer({
    env: { QV_SERVER: relay.relayUrl, QV_PROVIDER: provider.url, QV_CONNECTION_KEY_FILE: '/run/secrets/connection_key', QV_UPSTREAM_KEY: UPSTREAM_KEY },
    mounts: [[keyFile('connection_key', `${KEY}\n`), '/run/secrets/connection_key']],
  });

  await t.test('registers with the key from the file, and answers', async () => {
    await relay.waitForConnector(30000);
    assert.deepEqual(relay.registered, { key: KEY, models: [STANDIN_MODEL] });
    const res = await fetch(`${relay.frontDoorUrl}/v1/chat/completions`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ model: STANDIN_MODEL, messages: [{ role: 'user', content: 'hello from the image test' }] }),
    });
    assert.equal(res.status, 200);
    assert.equal((await res.json()).choices[0].message.content, 'You said: hello from the image test');
    assert.equal(provider.requests.at(-1).headers.authorization, `Bearer ${UPSTREAM_KEY}`);
  });

  await t.test('runs as the image\'s user, not root', () => {
    const rows = podmanOk(['top', name, 'user', 'huser', 'args']).trim().split('\n').slice(1);
    assert.ok(rows.length >= 2, `the entry program and the connector:\n${rows.join('\n')}`);
    for (const row of rows) assert.match(row, /^connector\s+10001\s/, 'every process');
    assert.equal(inspect(name).Config.User, USER);
  });

  await t.test('the key from the file shows neither in the container\'s configuration nor in its log', () => {
    const config = podmanOk(['inspect', name]);
    assert.ok(config.includes('QV_CONNECTION_KEY_FILE=/run/secrets/connection_key'), 'the file variable is there');
    assert.ok(!config.includes(KEY), 'podman inspect shows the key');
    const log = podman(['logs', name]);
    assert.ok(!`${log.stdout}${log.stderr}`.includes(KEY), 'the log shows the key');
    assert.ok(!`${log.stdout}${log.stderr}`.includes(UPSTREAM_KEY), 'the log shows the upstream key');
  });

  await t.test('the health check follows the link: up, down when the relay goes away, up after the reconnect', async () => {
    assert.equal(healthy(name), true);
    assert.equal(inspect(name).State.Health.Status, 'healthy');
    await relay.close();
    relay = null;
    const down = await untilHealth(name, false, 15000);
    relay = await startStandinRelay({ port: Number(relayPort) });
    const up = await untilHealth(name, true, 20000);
    t.diagnostic(`unhealthy ${down} ms after the relay went away; healthy ${up} ms after it came back`);
    await relay.waitForConnector(5000);
  });

  await t.test('podman stop ends it within 2 s, with the status of SIGTERM', () => {
    const start = process.hrtime.bigint();
    podmanOk(['stop', '--time', '10', name]);
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    t.diagnostic(`podman stop took ${ms.toFixed(0)} ms`);
    assert.ok(ms < 2000, `podman stop took ${ms} ms`);
    assert.equal(inspect(name).State.ExitCode, 143);
    podmanOk(['rm', name]);
  });
});

test('SIGINT, as Ctrl-C sends it, ends it with status 130', async (t) => {
  const provider = await startStandinProvider();
  const relay = await startStandinRelay();
  t.after(async () => {
    await relay.close();
    await provider.close();
  });
  const name = startContainer({ env: { QV_SERVER: relay.relayUrl, QV_PROVIDER: provider.url, QV_CONNECTION_KEY: KEY } });
  await relay.waitForConnector(30000);
  podmanOk(['kill', '--signal', 'INT', name]);
  assert.equal(Number(podmanOk(['wait', name]).trim()), 130);
  podmanOk(['rm', name]);
});

test('bad settings end it with status 1 and a message naming the variable, as the last line of the log', () => {
  const key = keyFile('key', `${KEY}\n`);
  const empty = keyFile('empty', '');
  const rows = [
    { name: 'a key given both ways', env: { QV_CONNECTION_KEY: KEY, QV_CONNECTION_KEY_FILE: '/run/secrets/k' }, mounts: [[key, '/run/secrets/k']],
      message: 'QV_CONNECTION_KEY and QV_CONNECTION_KEY_FILE are both set: give the key one way only' },
    { name: 'a missing key file', env: { QV_CONNECTION_KEY: KEY, QV_UPSTREAM_KEY_FILE: '/run/secrets/none' },
      message: 'QV_UPSTREAM_KEY_FILE: cannot read /run/secrets/none: No such file or directory' },
    { name: 'an empty key file', env: { QV_CONNECTION_KEY_FILE: '/run/secrets/k' }, mounts: [[empty, '/run/secrets/k']],
      message: 'QV_CONNECTION_KEY_FILE: /run/secrets/k holds no key' },
    // The connector's own fatal setting, with its own message.
    { name: 'an empty connection key', env: { QV_CONNECTION_KEY: '' }, message: '--connection-key is required' },
    { name: 'no connection key at all', env: {}, message: '--connection-key is required' },
    // Options after the image name follow the command word, and win.
    { name: 'an explicit empty key after one from the environment', env: { QV_CONNECTION_KEY: KEY }, args: ['--connection-key='],
      message: '--connection-key is required' },
  ];
  for (const row of rows) {
    const got = runToEnd(row);
    const last = got.log.trimEnd().split('\n').at(-1);
    assert.equal(got.status, 1, `${row.name}: status\n${got.log}`);
    assert.match(last, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /, `${row.name}: a log line`);
    assert.equal(last.slice(20), row.message, row.name);
    assert.ok(!got.log.includes(KEY), `${row.name}: the log shows the key`);
  }
  // An option mistake is the connector's own, with its status.
  const got = runToEnd({ env: { QV_CONNECTION_KEY: KEY }, args: ['-x'] });
  assert.equal(got.status, 2);
  assert.match(got.log, /^flag provided but not defined: -x$/m);
});

// podman passes on readiness alone (with the container's MAINPID), not the
// status texts.
test('under a service manager (podman run --sdnotify=container) readiness reaches it', async (t) => {
  const provider = await startStandinProvider();
  const relay = await startStandinRelay();
  const dir = fs.mkdtempSync(path.join(WORK, 'notify-'));
  const address = path.join(dir, 'notify.sock');
  const peer = spawn('python3', [NOTIFY_PEER, address], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = new LineLog();
  peer.stdout.setEncoding('utf8').on('data', (c) => lines.feed(c));
  t.after(async () => {
    peer.kill('SIGKILL');
    await relay.close();
    await provider.close();
  });
  await lines.waitFor(/^\{"bound"/);
  const name = startContainer({
    env: { QV_SERVER: relay.relayUrl, QV_PROVIDER: provider.url, QV_CONNECTION_KEY: KEY },
    extra: ['--sdnotify=container'],
    podmanEnv: { ...process.env, NOTIFY_SOCKET: address },
  });
  const datagram = (re) => ({ test: (l) => l.startsWith('{"datagram"') && re.test(JSON.parse(l).datagram), toString: () => `${re}` });
  await lines.waitFor(datagram(/^READY=1$/m), 30000);
  podmanOk(['stop', '--time', '10', name]);
  podmanOk(['rm', name]);
});
