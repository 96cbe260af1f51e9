// Peers for the end-to-end tests: the connector program itself, a relay server
// (the npm `ws` server), and providers (node:http). Everything listens on
// 127.0.0.1 and every wait is bounded.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import http from 'node:http';
import https from 'node:https';
import { once } from 'node:events';
import { WebSocketServer } from 'ws';

export const BIN = process.env.QV_BIN;
if (!BIN) throw new Error('QV_BIN must name the built connector program');

// Set when the program is the Windows build running under Wine, whose TLS
// differs from Windows' own in two ways the tests meet: without a CA file it
// accepts any server certificate, and curl offers no ALPN there, so HTTP/2 is
// never agreed on.
export const WINE_TLS_GAP = process.env.QV_UNDER_WINE ? "Wine's TLS differs from Windows' here" : false;

export const LOG_PREFIX = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

export function withTimeout(promise, ms, what) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms waiting for ${what}`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Lines as they arrive, with a way to wait for one that matches.
export class LineLog {
  constructor() {
    this.lines = [];
    this.partial = '';
    this.waiters = [];
  }
  feed(chunk) {
    this.partial += chunk;
    let nl;
    while ((nl = this.partial.indexOf('\n')) >= 0) {
      const line = this.partial.slice(0, nl);
      this.partial = this.partial.slice(nl + 1);
      this.lines.push(line);
      this.waiters = this.waiters.filter((w) => !w.try(line));
    }
  }
  // Resolves with the first line (already seen or still to come) at or after
  // index `from` that matches re.
  waitFor(re, ms = 15000, from = 0) {
    const seen = this.lines.slice(from).find((l) => re.test(l));
    if (seen !== undefined) return Promise.resolve(seen);
    return withTimeout(
      new Promise((resolve) => {
        this.waiters.push({ try: (l) => (re.test(l) ? (resolve(l), true) : false) });
      }),
      ms,
      `a line matching ${re}; lines so far:\n${this.lines.join('\n')}`,
    );
  }
  // The lines without their date and time, which are checked on the way.
  messages() {
    return this.lines.map((l) => {
      if (!LOG_PREFIX.test(l)) throw new Error(`log line without date and time: ${JSON.stringify(l)}`);
      return l.replace(LOG_PREFIX, '');
    });
  }
}

// Recognisable secrets for the tests to give the program. Whatever keys and
// passwords a test gives, the checks below make sure that none of them ever
// shows; these values are long and odd enough that a hit is never chance.
export const SECRET = Object.freeze({
  connectionKey: 'ck-Q7v2-connection-key',
  upstreamKey: 'sk-W4n8-upstream-key',
  providerPassword: 'pp-R3x6-provider-password',
  // With a ":", which a URL must escape.
  proxyPassword: 'xp-L5m1:proxy-password',
});

// Values this short could turn up in any text by chance (a test may give the
// key "k" or blanks on purpose); they are not looked for.
const RECOGNISABLE = 6;
const KEY_OPTION = /^--?(?:connection-key|upstream-key)(?:=(.*))?$/s;
const URL_PASSWORD = /\/\/[^/?#@:]*:([^/?#@]*)@/g;
const PROXY_VARIABLES = ['HTTP_PROXY', 'http_proxy', 'HTTPS_PROXY', 'https_proxy'];

// The secrets a program started with these arguments and this environment was
// given: every value of the two key options and every password in a URL, each
// also in the escaped form a URL would give it.
export function secretsIn(args, env = {}) {
  const found = new Set();
  const addPasswords = (text) => {
    for (const [, password] of text.matchAll(URL_PASSWORD)) {
      found.add(password);
      try {
        found.add(decodeURIComponent(password));
      } catch {
        // not a valid escape: the raw form alone
      }
    }
  };
  args.forEach((arg, i) => {
    const key = KEY_OPTION.exec(arg);
    if (key) found.add(key[1] ?? args[i + 1] ?? '');
    addPasswords(arg);
  });
  // A proxy value without "scheme://" is a host, credentials and all.
  for (const name of PROXY_VARIABLES) {
    const value = env[name] ?? '';
    addPasswords(value.includes('://') ? value : `//${value}`);
  }
  const forms = [...found].flatMap((s) => [s, encodeURIComponent(s)]);
  return [...new Set(forms)].filter((s) => s.length >= RECOGNISABLE);
}

// Fails when text holds one of the secrets.
export function assertNoSecret(text, secrets, where) {
  const shown = secrets.find((s) => text.includes(s));
  if (shown !== undefined) throw new Error(`a secret shows in ${where}: ${JSON.stringify(shown)}\n${text}`);
}

// Every secret given to a program in this test file, and error texts of
// responses that showed one: the relay must learn no password or upstream key
// from an error either.
const givenSecrets = new Set();
const relayLeaks = [];

// Host names for the peers that reach the program through the system's
// resolver, as a deployment's names do: not IP literals, not localhost. A
// program started with `byName` sees an /etc/hosts of its own that maps them
// to 127.0.0.1, where the peers listen.
export const NAMES = Object.freeze({ relay: 'relay.connector.test', provider: 'provider.connector.test' });

// Why programs cannot be started with their own /etc/hosts here, or false:
// that takes a private mount namespace, which needs root.
export const NO_NAMES = (() => {
  const probe = spawnSync('unshare', ['--mount', 'true'], { stdio: 'ignore' });
  return probe.status === 0 ? false : 'names need a private mount namespace (unshare --mount), which needs root';
})();

// Names that only a DNS server knows (startDnsServer), for a program started
// with that server as its nameserver.
export const DNS_NAMES = Object.freeze({ relay: 'relay.dns.connector.test', provider: 'provider.dns.connector.test' });

// A real DNS server (dnsmasq) on port 53 of a loopback address of its own,
// answering every name under dns.connector.test with 127.0.0.1 and nothing
// else. Port 53 needs root, as byName does.
export async function startDnsServer() {
  const address = '127.0.0.153';
  const proc = spawn('dnsmasq', [
    '--keep-in-foreground', '--log-facility=-', '--conf-file=/dev/null', '--no-resolv', '--no-hosts', '--user=root',
    `--listen-address=${address}`, '--bind-interfaces', '--port=53', '--address=/dns.connector.test/127.0.0.1',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const log = new LineLog();
  proc.stderr.setEncoding('utf8').on('data', (c) => log.feed(c));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const gone = exited.then((status) => {
    throw new Error(`dnsmasq ended (${status}) before it served:\n${log.lines.join('\n')}`);
  });
  await Promise.race([log.waitFor(/started, version/, 15000), gone]).catch((e) => {
    proc.kill('SIGKILL');
    throw e;
  });
  gone.catch(() => {});
  return {
    address,
    async close() {
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

let hostsFile;
// The machine's /etc/hosts with the test names added, written once per test file.
function hostsWithNames() {
  if (!hostsFile) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-hosts-'));
    hostsFile = path.join(dir, 'hosts');
    const own = fs.readFileSync('/etc/hosts', 'utf8');
    fs.writeFileSync(hostsFile, `${own.endsWith('\n') ? own : `${own}\n`}127.0.0.1 ${Object.values(NAMES).join(' ')}\n`);
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  }
  return hostsFile;
}

// An /etc/resolv.conf that names one nameserver, beside the hosts file.
function resolvConfFor(nameserver) {
  const file = path.join(path.dirname(hostsWithNames()), `resolv.conf-${nameserver}`);
  fs.writeFileSync(file, `nameserver ${nameserver}\n`);
  return file;
}

// The command line that runs argv (a program and its arguments) with the
// system's view changed first: openFileLimit as its soft limit on open files
// (ignored under Wine); with byName, in a mount namespace of its own where
// NAMES resolve (see NO_NAMES) and, with nameserver, an /etc/resolv.conf names
// only that server. The process is still argv's own, as the wrapping shell
// execs it.
export function commandWith(argv, { openFileLimit, byName = false, nameserver } = {}) {
  const steps = [];
  const stepArgs = [];
  if (openFileLimit && !process.env.QV_UNDER_WINE) {
    steps.push(`ulimit -Sn "$${stepArgs.length + 1}"`);
    stepArgs.push(String(openFileLimit));
  }
  if (byName) {
    if (NO_NAMES) throw new Error(NO_NAMES);
    steps.push(`mount --bind "$${stepArgs.length + 1}" /etc/hosts`);
    stepArgs.push(hostsWithNames());
    if (nameserver) {
      steps.push(`mount --bind "$${stepArgs.length + 1}" /etc/resolv.conf`);
      stepArgs.push(resolvConfFor(nameserver));
    }
  }
  if (!steps.length) return argv;
  const script = `${steps.join(' && ')} && shift ${stepArgs.length} && exec "$@"`;
  return [...(byName ? ['unshare', '--mount'] : []), '/bin/sh', '-c', script, 'sh', ...stepArgs, ...argv];
}

// Starts `BIN connector ...args`; its standard input stays an open pipe that is
// never written, standard output and standard error are collected. stop()
// fails when a secret it was given showed on either stream or in an error
// response that reached a relay of this file. openFileLimit, byName and
// nameserver are those of commandWith. root starts the program found at
// /quorvel-connector in that folder, with the folder as its root (chroot,
// which needs root).
export function startConnector(args, { env = {}, openFileLimit, byName = false, nameserver, root } = {}) {
  const fullEnv = { ...process.env, ...env };
  const secrets = secretsIn(args, fullEnv);
  secrets.forEach((s) => givenSecrets.add(s));
  const program = root ? ['chroot', root, '/quorvel-connector'] : [BIN];
  const [file, ...argv] = commandWith([...program, 'connector', ...args], { openFileLimit, byName, nameserver });
  const proc = spawn(file, argv, {
    env: fullEnv,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const stderr = new LineLog();
  let stdout = '';
  proc.stderr.setEncoding('utf8').on('data', (c) => stderr.feed(c));
  proc.stdout.setEncoding('utf8').on('data', (c) => (stdout += c));
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  // The last output may still be on its way when the process has exited.
  const drained = Promise.all([once(proc.stderr, 'close'), once(proc.stdout, 'close')]);
  const assertNoSecretShown = () => {
    assertNoSecret(stderr.lines.join('\n') + '\n' + stderr.partial, secrets, 'standard error');
    assertNoSecret(stdout, secrets, 'standard output');
    for (const leak of relayLeaks.splice(0)) assertNoSecret(leak, [...givenSecrets], 'an error sent to the relay');
  };
  return {
    proc,
    stderr,
    get stdout() {
      return stdout;
    },
    exited,
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
      await exited;
      await withTimeout(drained, 5000, 'the output to end').catch(() => {});
      assertNoSecretShown();
    },
    assertNoSecretShown,
  };
}

// A queue whose items can be awaited one by one.
class AsyncQueue {
  constructor() {
    this.items = [];
    this.waiters = [];
  }
  push(item) {
    const w = this.waiters.shift();
    if (w) w(item);
    else this.items.push(item);
  }
  next(ms, what) {
    if (this.items.length) return Promise.resolve(this.items.shift());
    let waiter;
    const waited = new Promise((resolve) => this.waiters.push((waiter = resolve)));
    // A wait that timed out must not swallow the item that comes later.
    return withTimeout(waited, ms, what).catch((e) => {
      this.waiters = this.waiters.filter((w) => w !== waiter);
      throw e;
    });
  }
  // From now on hands every item to fn, those already queued first, instead of
  // queueing it: for peers that serve for as long as they run.
  consume(fn) {
    for (const item of this.items.splice(0)) fn(item);
    this.push = fn;
  }
}

// Keeps the error text of a response that shows a secret given to a program,
// for that program's stop() to report.
function noteErrorText(text) {
  if (!text.includes('"error"')) return;
  let error;
  try {
    error = JSON.parse(text).error;
  } catch {
    return;
  }
  if (typeof error === 'string' && [...givenSecrets].some((s) => error.includes(s))) relayLeaks.push(error);
}

// One connector connection as the relay server sees it.
class RelayConnection {
  constructor(ws, request) {
    this.ws = ws;
    this.request = request; // the upgrade request: headers as the connector sent them
    this.openedAt = Date.now();
    this.messages = new AsyncQueue();
    this.pongs = new AsyncQueue();
    ws.on('message', (data, isBinary) => {
      const text = data.toString('utf8');
      noteErrorText(text);
      this.messages.push({ text, isBinary });
    });
    ws.on('pong', (data) => this.pongs.push(data));
    this.closed = new Promise((resolve) =>
      ws.on('close', (code, reason) => resolve({ code, reason: reason.toString(), at: Date.now() })),
    );
  }
  // The next data message, parsed as JSON (the raw text is kept as .raw).
  async next(ms = 15000) {
    const m = await this.messages.next(ms, 'a message from the connector');
    const parsed = JSON.parse(m.text);
    Object.defineProperty(parsed, 'raw', { value: m.text });
    return parsed;
  }
  send(obj) {
    this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj));
  }
}

// A relay server on 127.0.0.1 that accepts connectors on /ws.
// With tls ({cert, key}) it speaks wss; host names the relay in its URL; port
// (default: any free one) lets a relay come back where an earlier one was.
export async function startRelay({ path = '/ws', tls = null, host = '127.0.0.1', port: wanted = 0 } = {}) {
  const notFound = (req, res) => res.writeHead(404).end();
  const server = tls ? https.createServer(tls, notFound) : http.createServer(notFound);
  const wss = new WebSocketServer({ server, path, perMessageDeflate: false });
  const connections = new AsyncQueue();
  const all = [];
  wss.on('connection', (ws, request) => {
    const c = new RelayConnection(ws, request);
    all.push(c);
    connections.push(c);
  });
  server.listen(wanted, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    port,
    url: `${tls ? 'wss' : 'ws'}://${host}:${port}${path}`,
    all,
    nextConnection: (ms = 20000) => connections.next(ms, 'a connector to connect'),
    onConnection: (fn) => connections.consume(fn),
    async close() {
      for (const c of all) c.ws.terminate();
      wss.close();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
}

// A provider on 127.0.0.1. The default handler answers the model listing with
// the given models and 404 otherwise; pass `handler` to answer yourself. host
// names the provider in its URL.
export async function startProvider({ models = ['m1'], handler, host = '127.0.0.1' } = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: req.method, url: req.url, headers: req.headers, rawHeaders: req.rawHeaders, body });
      if (handler) return handler(req, res, body);
      if (req.method === 'GET' && req.url === '/v1/models') {
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ object: 'list', data: models.map((id) => ({ id, object: 'model' })) }));
      } else {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      }
    });
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const { port } = server.address();
  return {
    port,
    url: `http://${host}:${port}`,
    server,
    requests,
    async close() {
      server.closeAllConnections?.();
      await new Promise((r) => server.close(r));
    },
  };
}

// A peer of tests/peers/net_peers.mjs in its own process (e.g. 'connect-proxy',
// 'socks-proxy': proxies with user "u" and password SECRET.proxyPassword that
// take any name ending in ".test" to 127.0.0.1).
export async function startNetPeer(mode, ...args) {
  const script = new URL('../../peers/net_peers.mjs', import.meta.url).pathname;
  const proc = spawn(process.execPath, [script, mode, ...args], {
    env: { ...process.env, QV_PEER_PASSWORD: SECRET.proxyPassword },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = new LineLog();
  proc.stdout.setEncoding('utf8').on('data', (c) => lines.feed(c));
  const { port } = JSON.parse(await lines.waitFor(/"port"/, 15000));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    port,
    async close() {
      proc.kill('SIGKILL');
      await exited;
    },
  };
}
