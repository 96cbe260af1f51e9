// The Debian package as a machine gets it: its files and fields, lintian's
// verdict, the systemd unit as systemd reads it, the program started exactly
// as the unit starts it, the sandbox the unit puts it in, and what the
// maintainer scripts do.
//   QV_DEB=dist/quorvel-connector_VERSION_ARCH.deb QV_BIN=build/quorvel-connector \
//     node --test tests/package/deb.test.mjs
// QV_BIN is the program in the package (before stripping, or unpacked from it);
// the tests start it in place of /usr/bin/quorvel-connector.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { once } from 'node:events';
import { toolRunner } from './tools.mjs';
import { BIN, SECRET, NAMES, NO_NAMES, commandWith, startConnector, startRelay, startProvider, withTimeout } from '../e2e/lib/peers.mjs';

const DEB = process.env.QV_DEB;
if (!DEB) throw new Error('QV_DEB must name the .deb to check');

const PACKAGE = 'quorvel-connector';
const PROGRAM = '/usr/bin/quorvel-connector';
const UNIT = 'lib/systemd/system/quorvel-connector.service';
const ENV_FILE = '/etc/quorvel-connector/connector.env';
const [, VERSION, ARCH] = /^quorvel-connector_([^_]+)_([^_]+)\.deb$/.exec(path.basename(DEB)) ?? [];
assert.ok(VERSION, `${DEB} is not named quorvel-connector_VERSION_ARCH.deb`);

// The Debian package that brings each tool the checks run.
const TOOLS = { 'dpkg-deb': 'dpkg', lintian: 'lintian', 'systemd-analyze': 'systemd', man: 'man-db', strace: 'strace' };

const { run, runOk } = toolRunner(TOOLS);

// The package unpacked once: its files under ROOT, its control files under
// CONTROL.
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-deb-test-'));
process.on('exit', () => fs.rmSync(WORK, { recursive: true, force: true }));
const ROOT = path.join(WORK, 'root');
const CONTROL = path.join(WORK, 'control');
runOk('dpkg-deb', ['-x', DEB, ROOT]);
runOk('dpkg-deb', ['-e', DEB, CONTROL]);
const unitText = fs.readFileSync(path.join(ROOT, UNIT), 'utf8');
const shippedEnv = fs.readFileSync(path.join(ROOT, ENV_FILE), 'utf8');

// ---- Reading the unit and the env file as systemd does (the part of its
// syntax these files use; anything beyond it fails loudly rather than being
// read differently).

// The settings of a unit file: { Section: [[key, value], ...] }.
function unitSettings(text) {
  const sections = {};
  let current = null;
  const lines = text.replace(/\\\n/g, ' ').split('\n');
  for (const raw of lines) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#') || line.startsWith(';')) continue;
    const header = /^\[(.+)\]$/.exec(line);
    if (header) {
      current = sections[header[1]] ??= [];
      continue;
    }
    const eq = line.indexOf('=');
    assert.ok(current && eq > 0, `not a setting: ${line}`);
    current.push([line.slice(0, eq).trim(), line.slice(eq + 1).trim()]);
  }
  return sections;
}

const service = unitSettings(unitText).Service;
const values = (key) => service.filter(([k]) => k === key).map(([, v]) => v);

// The variables of an EnvironmentFile: NAME=value lines, comments and blank
// lines between them. Quotes and backslashes, which systemd would interpret,
// are refused here.
function envVariables(text) {
  const vars = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#') || line.startsWith(';')) continue;
    const m = /^([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$/.exec(line);
    assert.ok(m, `not an assignment: ${line}`);
    assert.ok(!/["'\\]/.test(m[2]), `quotes and backslashes are not read here: ${line}`);
    vars[m[1]] = m[2];
  }
  return vars;
}

// A copy of the env file with new values for some of its variables; each must
// be assigned exactly once there.
function envWith(text, assignments) {
  let out = text;
  for (const [name, value] of Object.entries(assignments)) {
    const line = new RegExp(`^${name}=.*$`, 'm');
    assert.equal(out.match(new RegExp(line.source, 'gm'))?.length, 1, `${name} is assigned once in the env file`);
    out = out.replace(line, () => `${name}=${value}`);
  }
  return out;
}

// The argument vector of an ExecStart= command line with the variables
// substituted as systemd substitutes them: a word that is exactly $NAME
// becomes the value split at blanks (zero or more arguments); ${NAME}, alone
// or within a word, is replaced by the exact value, and the word stays one
// argument, even when empty. Unset variables are empty.
function execArgv(line, vars) {
  assert.ok(/^\//.test(line), `ExecStart= with a prefix or a relative path: ${line}`);
  assert.ok(!/[%\\"']/.test(line), `specifiers, escapes and quotes are not read here: ${line}`);
  return line.split(/\s+/).flatMap((word) => {
    const whole = /^\$([A-Za-z_][A-Za-z0-9_]*)$/.exec(word);
    if (whole) return (vars[whole[1]] ?? '').split(/\s+/).filter(Boolean);
    return [word.replace(/\$\{([A-Za-z_][A-Za-z0-9_]*)\}/g, (_, name) => vars[name] ?? '')];
  });
}

// The command the unit starts with the given env file: the program's path and
// the arguments after the command word.
function unitCommand(envText) {
  const [line, ...more] = values('ExecStart');
  assert.equal(more.length, 0, 'one ExecStart= line');
  const files = values('EnvironmentFile');
  assert.deepEqual(files, [ENV_FILE], 'the unit reads the shipped env file, and only that');
  assert.deepEqual(values('Environment'), [], 'no variable is set in the unit itself');
  const vars = envVariables(envText);
  const [program, word, ...args] = execArgv(line, vars);
  assert.equal(program, PROGRAM);
  assert.equal(word, 'connector');
  return { args, env: vars };
}

// ---- ELF and ar, read directly.

const ELF_MACHINE = { amd64: 0x3e, arm64: 0xb7 };

// The machine and the GNU build ID of a 64-bit little-endian ELF program.
function elfIdentity(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString('latin1', 0, 6), '\x7fELF\x02\x01', `${file} is not a 64-bit little-endian ELF file`);
  const phoff = Number(b.readBigUInt64LE(0x20));
  const phentsize = b.readUInt16LE(0x36);
  let buildId = null;
  for (let i = 0; i < b.readUInt16LE(0x38); i++) {
    const ph = phoff + i * phentsize;
    if (b.readUInt32LE(ph) !== 4) continue; // PT_NOTE
    const align = Number(b.readBigUInt64LE(ph + 0x30)) === 8 ? 8 : 4;
    const up = (n) => Math.ceil(n / align) * align;
    let at = Number(b.readBigUInt64LE(ph + 8));
    const end = at + Number(b.readBigUInt64LE(ph + 0x20));
    while (at + 12 <= end) {
      const [namesz, descsz, type] = [b.readUInt32LE(at), b.readUInt32LE(at + 4), b.readUInt32LE(at + 8)];
      const desc = at + 12 + up(namesz);
      if (type === 3 && b.toString('latin1', at + 12, at + 12 + namesz) === 'GNU\0') {
        buildId = b.toString('hex', desc, desc + descsz);
      }
      at = desc + up(descsz);
    }
  }
  return { machine: b.readUInt16LE(18), buildId };
}

// The member names of an ar archive, which a .deb is.
function arMembers(file) {
  const b = fs.readFileSync(file);
  assert.equal(b.toString('latin1', 0, 8), '!<arch>\n', `${file} is not an ar archive`);
  const names = [];
  for (let at = 8; at + 60 <= b.length; ) {
    names.push(b.toString('latin1', at, at + 16).trim().replace(/\/$/, ''));
    const size = Number(b.toString('latin1', at + 48, at + 58).trim());
    at += 60 + size + (size % 2);
  }
  return names;
}

// The fields of a control file; continuation lines are kept with their field.
function controlFields(text) {
  const fields = {};
  let name;
  for (const line of text.split('\n')) {
    if (/^\s/.test(line)) {
      fields[name] += `\n${line}`;
    } else if (line) {
      name = line.slice(0, line.indexOf(':'));
      fields[name] = line.slice(name.length + 1).trim();
    }
  }
  return fields;
}

// ---- The package's files and fields

const changelog = `usr/share/doc/${PACKAGE}/${VERSION.includes('-') ? 'changelog.Debian.gz' : 'changelog.gz'}`;
const FILES = [
  { path: 'usr/bin/quorvel-connector', mode: '-rwxr-xr-x' },
  { path: UNIT, mode: '-rw-r--r--' },
  // The keys go in here: root alone may read it.
  { path: ENV_FILE.slice(1), mode: '-rw-------' },
  { path: `usr/share/doc/${PACKAGE}/copyright`, mode: '-rw-r--r--' },
  { path: changelog, mode: '-rw-r--r--' },
  { path: 'usr/share/man/man1/quorvel-connector.1.gz', mode: '-rw-r--r--' },
  { path: `usr/share/lintian/overrides/${PACKAGE}`, mode: '-rw-r--r--' },
];

test('the package holds exactly its files, with their modes, all owned by root', () => {
  const entries = runOk('dpkg-deb', ['--contents', DEB])
    .trim()
    .split('\n')
    .map((line) => {
      const [mode, owner, , , , name] = line.split(/\s+/);
      return { mode, owner, path: name.replace(/^\.\//, '').replace(/\/$/, '') };
    });
  for (const e of entries) assert.equal(e.owner, 'root/root', `owner of /${e.path}`);
  for (const e of entries.filter((e) => e.mode.startsWith('d'))) assert.equal(e.mode, 'drwxr-xr-x', `mode of /${e.path}`);
  const files = entries.filter((e) => !e.mode.startsWith('d')).map(({ path: p, mode }) => ({ path: p, mode }));
  const byPath = (a, b) => a.path.localeCompare(b.path);
  assert.deepEqual(files.sort(byPath), [...FILES].sort(byPath));
});

test('control fields: no dependency, ca-certificates recommended, the env file a conffile, xz throughout', () => {
  const fields = controlFields(fs.readFileSync(path.join(CONTROL, 'control'), 'utf8'));
  assert.equal(fields.Package, PACKAGE);
  assert.equal(fields.Version, VERSION, 'the version in the file name');
  assert.equal(fields.Architecture, ARCH, 'the architecture in the file name');
  assert.equal(fields.Maintainer, 'Quorvel Connector Maintainers <connector@quorvel.example>');
  assert.equal(fields.Section, 'net');
  assert.equal(fields.Priority, 'optional');
  assert.equal(fields.Recommends, 'ca-certificates');
  for (const name of ['Depends', 'Pre-Depends']) assert.equal(fields[name], undefined, `no ${name}: the program is static`);
  const programKiB = fs.statSync(path.join(ROOT, PROGRAM)).size / 1024;
  assert.ok(Number(fields['Installed-Size']) >= programKiB, `Installed-Size ${fields['Installed-Size']} counts the program's ${programKiB} KiB`);
  assert.equal(fs.readFileSync(path.join(CONTROL, 'conffiles'), 'utf8'), `${ENV_FILE}\n`);
  assert.deepEqual(arMembers(DEB), ['debian-binary', 'control.tar.xz', 'data.tar.xz']);
});

test('the packaged program is QV_BIN, built for the package architecture', () => {
  const packaged = elfIdentity(path.join(ROOT, PROGRAM));
  const given = elfIdentity(BIN);
  assert.equal(packaged.machine, ELF_MACHINE[ARCH], `ELF machine of ${PROGRAM} in a package for ${ARCH}`);
  assert.ok(given.buildId, `${BIN} carries a build ID`);
  assert.equal(packaged.buildId, given.buildId, 'the same build ID (stripping keeps it)');
});

// ---- lintian

// The warnings that stay, each with its reason.
const ACCEPTED_WARNINGS = [
  // The settings file holds the keys, so root alone may read it.
  'non-standard-file-perm 0600 != 0644 [etc/quorvel-connector/connector.env]',
];
// The overrides the package ships, each of which must still be needed.
const OVERRIDDEN = [
  'embedded-library curl [usr/bin/quorvel-connector]',
  'embedded-library zlib [usr/bin/quorvel-connector]',
  'statically-linked-binary [usr/bin/quorvel-connector]',
];

test('lintian: no error, only the accepted warnings, and every override in use', () => {
  // Root gets a warning on standard error, which says nothing of the package.
  const out = runOk('lintian', ['--fail-on', 'none', '--display-info', '--show-overrides', '--tag-display-limit', '0', DEB]);
  const tags = { E: [], W: [], I: [], O: [] };
  for (const line of out.split('\n')) {
    const m = /^([A-Z]): quorvel-connector(?: [a-z]+)?: (.*)$/.exec(line);
    if (m && tags[m[1]]) tags[m[1]].push(m[2]);
  }
  const report = `lintian said:\n${out}`;
  assert.deepEqual(tags.E, [], report);
  assert.deepEqual(tags.W.sort(), [...ACCEPTED_WARNINGS].sort(), report);
  assert.deepEqual(tags.O.sort(), [...OVERRIDDEN].sort(), report);
  assert.deepEqual(tags.I.filter((t) => /^(unused|mismatched)-override/.test(t)), [], report);
});

// ---- The unit as systemd reads it

// A root for systemd-analyze: this machine's own units (the targets the unit
// names and the ones every service depends on) with the package unpacked over
// them, so that the unit and its program are found where the package puts
// them. A copy of this package's unit installed on the machine is left out.
function analyzeRoot() {
  const dir = path.join(WORK, 'analyze-root');
  if (!fs.existsSync(dir)) {
    const machineUnits = ['/usr/lib/systemd/system', '/lib/systemd/system'].find((d) => fs.existsSync(d));
    fs.cpSync(machineUnits, path.join(dir, 'usr/lib/systemd/system'), {
      recursive: true,
      verbatimSymlinks: true,
      filter: (src) => path.basename(src) !== `${PACKAGE}.service`,
    });
    runOk('dpkg-deb', ['-x', DEB, dir]);
  }
  return dir;
}

test('systemd-analyze verify finds nothing to say about the unit', () => {
  const root = analyzeRoot();
  // The Documentation= page is looked up with man(1), in the package's pages.
  const got = run('systemd-analyze', ['verify', `--root=${root}`, `${PACKAGE}.service`], {
    env: { ...process.env, MANPATH: path.join(root, 'usr/share/man'), SYSTEMD_LOG_COLOR: '0' },
  });
  // An unknown or misspelled setting is only a warning; a failed man lookup
  // may also mean that man-db is missing.
  assert.equal(`${got.stdout}${got.stderr}`, '', 'systemd-analyze verify has nothing to say');
  assert.equal(got.status, 0);
});

// What the sandbox leaves open, and why.
const EXPOSED = {
  'PrivateNetwork=': 'it dials the relay server and the provider',
  'IPAddressDeny=': 'the relay server may be at any address',
  'RestrictAddressFamilies=~AF_(INET|INET6)': 'TCP to the relay server, the provider and proxies',
  'RestrictAddressFamilies=~AF_UNIX': "the readiness datagram to systemd's socket",
  'DeviceAllow=': 'ProtectClock= itself allows reading the real-time clock device',
  'RootDirectory=/RootImage=': 'the program runs from the host, as the package installs it',
};
// systemd-analyze's figure for the unit (0 is best, 10 worst), as reached.
const MAX_EXPOSURE = 1.1;

test(`systemd-analyze security: exposure at most ${MAX_EXPOSURE}, with nothing left open but the accepted`, () => {
  const args = ['security', '--offline=true', `--root=${analyzeRoot()}`, `${PACKAGE}.service`];
  const items = JSON.parse(runOk('systemd-analyze', [...args, '--json=short']));
  const open = items.filter((i) => i.exposure !== null && Number(i.exposure) > 0).map((i) => i.name);
  assert.deepEqual(open.sort(), Object.keys(EXPOSED).sort());
  const text = runOk('systemd-analyze', args);
  const [, exposure, rating] = /Overall exposure level for \S+: ([\d.]+) (\S+)/.exec(text) ?? [];
  assert.ok(Number(exposure) <= MAX_EXPOSURE, `exposure ${exposure}:\n${text}`);
  assert.equal(rating, 'OK');
});

// ---- The program started as the unit starts it

const MODELS = ['deb-model-a', 'deb-model-b'];

// The relay's next connection, or a failure with the program's own words when
// it ends before connecting.
function connected(relay, connector) {
  const ended = connector.exited.then(({ code, signal }) => {
    throw new Error(`the program ended (${code ?? signal}) instead of connecting:\n${connector.stderr.lines.join('\n')}`);
  });
  ended.catch(() => {});
  return Promise.race([relay.nextConnection(), ended]);
}

// Each row fills the env file's four values (the relay and the provider are
// the test's own) and checks what reaches the relay and the provider.
const STARTS = [
  { name: 'with an upstream key', key: SECRET.connectionKey, upstreamKey: SECRET.upstreamKey, authorization: `Bearer ${SECRET.upstreamKey}` },
  // As shipped: an empty value is one empty argument, which means no key.
  { name: 'with the upstream key left empty', key: SECRET.connectionKey, upstreamKey: '', authorization: undefined },
  // Split at blanks, or read as options, these would change the command line.
  { name: 'with values that hold blanks and begin with dashes', key: '--server ck Q7v2 key', upstreamKey: '-h sk W4n8', authorization: 'Bearer -h sk W4n8' },
];

test('the unit command with the env file filled in registers and forwards', async (t) => {
  const relay = await startRelay();
  const provider = await startProvider({ models: MODELS });
  t.after(async () => {
    await relay.close();
    await provider.close();
  });
  for (const row of STARTS) {
    await t.test(row.name, async () => {
      const envText = envWith(shippedEnv, {
        QV_CONNECTION_KEY: row.key,
        QV_SERVER: relay.url,
        QV_PROVIDER: provider.url,
        QV_UPSTREAM_KEY: row.upstreamKey,
      });
      const { args, env } = unitCommand(envText);
      const connector = startConnector(args, { env });
      try {
        const conn = await connected(relay, connector);
        const register = await conn.next();
        assert.deepEqual({ ...register }, { type: 'register', key: row.key, models: MODELS });
        await connector.stderr.waitFor(/connected to server /);
        conn.send({ type: 'request', id: 'deb-1', method: 'GET', path: '/v1/models' });
        assert.equal((await conn.next()).status, 200);
        assert.equal(provider.requests.at(-1).headers.authorization, row.authorization);
      } finally {
        await connector.stop();
      }
    });
  }
});

test('with the env file as shipped the program ends with a status the unit does not restart on', async () => {
  const { args, env } = unitCommand(shippedEnv);
  const connector = startConnector(args, { env });
  const { code } = await withTimeout(connector.exited, 15000, 'the program to end');
  await connector.stop();
  assert.match(connector.stderr.lines.join('\n'), /--connection-key is required/);
  assert.equal(code, 1);
  assert.deepEqual(values('RestartPreventExitStatus').join(' ').split(/\s+/).sort(), ['1', '2'], 'both of the statuses that end the program for good');
});

// ---- The sandbox, against the calls the program makes

// systemd's named groups of system calls, expanded: { '@name': Set }.
function syscallGroups() {
  const raw = {};
  let group = null;
  for (const line of runOk('systemd-analyze', ['syscall-filter']).split('\n')) {
    if (line.startsWith('@')) raw[(group = line.trim())] = [];
    else if (!line.startsWith(' ')) group = null;
    else if (group && !line.trim().startsWith('#')) raw[group].push(line.trim());
  }
  const expand = (name, seen = new Set()) =>
    name.startsWith('@') ? (seen.has(name) ? [] : (seen.add(name), (raw[name] ?? assert.fail(`unknown group ${name}`)).flatMap((n) => expand(n, seen)))) : [name];
  return (name) => new Set(expand(name));
}

// Whether the unit's SystemCallFilter= lines let a call through: the first
// line makes an allow list (or, with "~", a deny list), later ones add to or
// take from it.
function syscallFilter() {
  const group = syscallGroups();
  let mode = null;
  const listed = new Set();
  for (const value of values('SystemCallFilter')) {
    const deny = value.startsWith('~');
    mode ??= deny ? 'deny' : 'allow';
    const names = value.replace(/^~/, '').split(/\s+/).map((n) => n.replace(/:.*/, ''));
    for (const name of names.flatMap((n) => [...group(n)])) {
      if ((mode === 'allow') !== deny) listed.add(name);
      else listed.delete(name);
    }
  }
  assert.ok(mode, 'the unit filters system calls');
  return (call) => (mode === 'allow' ? listed.has(call) : !listed.has(call));
}

// strace's record of a program: the calls made, the socket families asked
// for, the files opened and the memory mappings.
function readTrace(file) {
  const lines = fs.readFileSync(file, 'utf8').split('\n');
  const calls = new Set();
  const families = new Set();
  const opened = [];
  const writableExec = [];
  for (const line of lines) {
    const call = /^\d+\s+([a-z0-9_]+)\((.*)$/.exec(line);
    if (!call) continue;
    calls.add(call[1]);
    const family = /^(?:socket|socketpair)$/.test(call[1]) && /^(AF_[A-Z0-9]+)/.exec(call[2]);
    if (family) families.add(family[1]);
    const open = /^openat$/.test(call[1]) && /^[^,]+, "([^"]*)", ([A-Z_|]+)/.exec(call[2]);
    if (open) opened.push({ path: open[1], flags: open[2] });
    if (/^(mmap|mprotect|pkey_mprotect)$/.test(call[1]) && /PROT_WRITE/.test(call[2]) && /PROT_EXEC/.test(call[2])) writableExec.push(line);
  }
  return { calls, families, opened, writableExec };
}

// A program of another architecture runs under an emulator, whose calls strace
// would see instead of the program's.
const FOREIGN = { x64: 'amd64', arm64: 'arm64' }[process.arch] !== ARCH && `a package for ${ARCH} on a ${process.arch} machine`;

test('under strace, every call, socket, file and mapping of the program fits the sandbox', { skip: FOREIGN, timeout: 120000 }, async (t) => {
  const relay = await startRelay();
  const provider = await startProvider({ models: MODELS });
  t.after(async () => {
    await relay.close();
    await provider.close();
  });
  const byName = !NO_NAMES;
  if (!byName) t.diagnostic(`peers reached by address, so no name is resolved: ${NO_NAMES}`);
  const host = (name) => (byName ? name : '127.0.0.1');
  const envText = envWith(shippedEnv, {
    QV_CONNECTION_KEY: SECRET.connectionKey,
    QV_SERVER: `ws://${host(NAMES.relay)}:${relay.port}/ws`,
    QV_PROVIDER: `http://${host(NAMES.provider)}:${provider.port}`,
    QV_UPSTREAM_KEY: SECRET.upstreamKey,
  });
  const { args, env } = unitCommand(envText);
  run('strace', ['-V']);
  const trace = path.join(WORK, 'strace.txt');
  const traced = ['strace', '-f', '-qq', '-o', trace, '--', BIN, 'connector', ...args];
  const argv = commandWith(traced, { byName });
  // The readiness datagram goes to a socket nobody listens on: sent and lost.
  const proc = spawn(argv[0], argv.slice(1), {
    env: { ...process.env, ...env, NOTIFY_SOCKET: `@qv-deb-test-${process.pid}` },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  proc.stderr.setEncoding('utf8').on('data', (c) => (stderr += c));
  const exited = once(proc, 'exit');
  try {
    // Register, forward a request, lose the link, and register again after
    // the wait: every path the program takes for as long as it runs.
    for (let round = 1; round <= 2; round++) {
      const conn = await relay.nextConnection(30000);
      assert.equal((await conn.next()).key, SECRET.connectionKey);
      conn.send({ type: 'request', id: `trace-${round}`, method: 'GET', path: '/v1/models' });
      assert.equal((await conn.next()).status, 200);
      if (round === 1) conn.ws.terminate();
    }
  } finally {
    // The program is strace's child: stopped as systemd stops it, it ends
    // strace with it.
    const tracee = fs.existsSync(trace) && /^(\d+) /.exec(fs.readFileSync(trace, 'utf8'));
    if (tracee) process.kill(Number(tracee[1]), 'SIGTERM');
    else proc.kill('SIGKILL');
    await withTimeout(exited, 15000, 'strace to end');
  }
  assert.doesNotMatch(stderr, /ptrace|strace:/, 'strace could trace the program');
  const got = readTrace(trace);
  t.diagnostic(`calls: ${[...got.calls].sort().join(' ')}`);
  t.diagnostic(`socket families: ${[...got.families].join(' ')}; files opened: ${got.opened.map((o) => o.path).join(' ')}`);
  const allowed = syscallFilter();
  assert.deepEqual([...got.calls].filter((c) => !allowed(c)).sort(), [], 'calls outside SystemCallFilter=');
  const families = values('RestrictAddressFamilies').join(' ').split(/\s+/);
  assert.deepEqual([...got.families].filter((f) => !families.includes(f)), [], 'socket families outside RestrictAddressFamilies=');
  assert.deepEqual(got.writableExec, [], 'writable and executable memory, which MemoryDenyWriteExecute= refuses');
  // ProtectSystem=strict leaves nothing writable; ProtectHome= hides the
  // homes; ProcSubset=pid leaves only the processes under /proc.
  const refused = got.opened.filter(
    (o) =>
      /O_WRONLY|O_RDWR|O_CREAT/.test(o.flags) ||
      /^\/(home|root|run\/user)(\/|$)/.test(o.path) ||
      /^\/proc\/(?!self\/|thread-self\/|\d+\/)/.test(o.path),
  );
  assert.deepEqual(refused, [], 'files the sandbox does not let the program open');
});

// ---- The maintainer scripts

// Why the scripts cannot be run here, or false: they run with systemd
// seemingly up and with /etc and /run of their own, which takes a private
// mount namespace (root).
const NO_SCRIPTS = NO_NAMES;

// What dpkg runs, in order, for each step of the package's life.
const STEPS = [
  { name: 'install', scripts: [['postinst', 'configure']] },
  { name: 'upgrade', scripts: [['prerm', 'upgrade', VERSION], ['postrm', 'upgrade', VERSION], ['postinst', 'configure', VERSION]] },
  { name: 'remove', scripts: [['prerm', 'remove'], ['postrm', 'remove']] },
  { name: 'purge', scripts: [['postrm', 'purge']] },
];
// Whatever a script asks of the service manager, none of these: the service
// stays as its administrator left it.
const STARTS_OR_ENABLES = /\b(enable|start|restart|try-restart|reload-or-restart|try-reload-or-restart|reenable|preset|unmask)\b/;

test('the maintainer scripts never enable or start the service, and purge takes the keys away', { skip: NO_SCRIPTS }, () => {
  const stubs = path.join(WORK, 'stubs');
  const log = path.join(WORK, 'service-manager.log');
  fs.mkdirSync(stubs, { recursive: true });
  for (const tool of ['systemctl', 'deb-systemd-invoke', 'deb-systemd-helper', 'invoke-rc.d', 'service']) {
    fs.writeFileSync(path.join(stubs, tool), `#!/bin/sh\necho "${tool} $*" >>"${log}"\n`, { mode: 0o755 });
  }
  // A fresh /etc holding the settings and the link of an enabled service, a
  // /run that says systemd is up; then each step's scripts, and what is left.
  const wants = '/etc/systemd/system/multi-user.target.wants/quorvel-connector.service';
  const lines = [
    'set -e',
    'mount -t tmpfs none /etc && mount -t tmpfs none /run && mkdir -p /run/systemd/system',
    `mkdir -p /etc/quorvel-connector "${path.dirname(wants)}"`,
    `echo QV_CONNECTION_KEY=${SECRET.connectionKey} >"${ENV_FILE}"`,
    `ln -s /lib/systemd/system/quorvel-connector.service "${wants}"`,
  ];
  for (const step of STEPS) {
    lines.push(`echo "step ${step.name}" >>"${log}"`);
    for (const [script, ...scriptArgs] of step.scripts) lines.push(`sh "${path.join(CONTROL, script)}" ${scriptArgs.join(' ')}`);
    lines.push(`for f in "${ENV_FILE}" "${wants}"; do if [ -e "$f" ] || [ -L "$f" ]; then echo "left $f"; fi; done >>"${log}"`);
  }
  const got = run('unshare', ['--mount', 'sh', '-c', lines.join('\n')], { env: { ...process.env, PATH: `${stubs}:${process.env.PATH}` } });
  assert.equal(got.status, 0, got.stderr);

  const byStep = {};
  let step;
  for (const line of fs.readFileSync(log, 'utf8').trim().split('\n')) {
    if (line.startsWith('step ')) byStep[(step = line.slice(5))] = { calls: [], left: [] };
    else if (line.startsWith('left ')) byStep[step].left.push(line.slice(5));
    else byStep[step].calls.push(line);
  }
  for (const { name } of STEPS) {
    assert.deepEqual(byStep[name].calls.filter((c) => STARTS_OR_ENABLES.test(c)), [], `${name}: ${byStep[name].calls.join('; ')}`);
  }
  assert.ok(byStep.remove.calls.some((c) => /\bstop quorvel-connector\.service$/.test(c)), 'removing stops a running service');
  assert.deepEqual(byStep.remove.left, [ENV_FILE, wants], 'removing keeps the settings and the choice to run it');
  assert.deepEqual(byStep.purge.left, [], 'purging deletes the settings with the keys, and the link');
});
