// The RPM package as rpm sees it: rpmlint's verdict with the package's
// rpmlintrc, its dependencies and payload, its files and modes once installed
// into a scratch root, the env file kept as rpm keeps a changed config file,
// and what its scriptlets ask of systemd at each step of the package's life.
//   QV_RPM=dist/quorvel-connector-VERSION-1.ARCH.rpm node --test tests/package/rpm.test.mjs
// ARCH may be another than this machine's: the package is installed with
// --ignorearch, and its program is never run. Runs as root, as rpm sets the
// files' owners in the scratch root.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { toolRunner } from './tools.mjs';

const RPM = process.env.QV_RPM;
if (!RPM) throw new Error('QV_RPM must name the .rpm to check');
const [, VERSION, ARCH] = /^quorvel-connector-([^-]+)-1\.([^.]+)\.rpm$/.exec(path.basename(RPM)) ?? [];
assert.ok(VERSION, `${RPM} is not named quorvel-connector-VERSION-1.ARCH.rpm`);

const REPO = new URL('../..', import.meta.url).pathname;
const DEB_FILES = path.join(REPO, 'packaging/deb');
const ENV_FILE = '/etc/quorvel-connector/connector.env';
const UNIT = '/usr/lib/systemd/system/quorvel-connector.service';
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-rpm-test-'));
process.on('exit', () => fs.rmSync(WORK, { recursive: true, force: true }));

const { run, runOk } = toolRunner({ rpmlint: 'rpmlint', rpm: 'rpm', unshare: 'util-linux' });

const query = (format) => runOk('rpm', ['-qp', '--qf', format, RPM]);

// Installs the package into a fresh scratch root, as rpm would on a machine
// of its architecture, without its scriptlets; returns the root.
let roots = 0;
function installed() {
  const root = path.join(WORK, `root-${++roots}`);
  fs.mkdirSync(root);
  runOk('rpm', ['--root', root, '--install', '--nodeps', '--noscripts', '--ignorearch', RPM]);
  return root;
}

test('rpmlint finds nothing that the rpmlintrc does not explain', () => {
  const got = run('rpmlint', ['-r', path.join(REPO, 'packaging/rpm/rpmlintrc'), RPM]);
  assert.match(got.stdout, / 0 errors, 0 warnings, 0 badness;/, `rpmlint said:\n${got.stdout}${got.stderr}`);
  assert.equal(got.status, 0);
});

test('it depends on nothing but the scriptlets\' shell, and its payload is xz', () => {
  const requires = runOk('rpm', ['-qp', '--requires', RPM]).trim().split('\n');
  assert.deepEqual([...new Set(requires.filter((r) => !r.startsWith('rpmlib(')))], ['/bin/sh']);
  assert.equal(query('%{PAYLOADCOMPRESSOR}'), 'xz');
  assert.equal(query('%{NAME} %{VERSION} %{RELEASE} %{ARCH}'), `quorvel-connector ${VERSION} 1 ${ARCH}`);
});

const ELF_MACHINE = { x86_64: 0x3e, aarch64: 0xb7 };
const FILES = [
  ['/usr/bin/quorvel-connector', 0o100755],
  [UNIT, 0o100644],
  // The keys go in here: root alone may read it.
  [ENV_FILE, 0o100600],
  ['/usr/share/man/man1/quorvel-connector.1.gz', 0o100644],
  ['/usr/share/licenses/quorvel-connector/copyright', 0o100644],
];

test('installed, it holds the Debian package\'s unit, env file and copyright, with their modes, owned by root', () => {
  const root = installed();
  for (const [file, mode] of FILES) {
    const st = fs.statSync(path.join(root, file));
    assert.equal(st.mode, mode, `mode of ${file}: ${st.mode.toString(8)}`);
    assert.equal(`${st.uid}:${st.gid}`, '0:0', `owner of ${file}`);
  }
  const listed = runOk('rpm', ['-qpl', RPM]).trim().split('\n').sort();
  assert.deepEqual(listed, [...FILES.map(([f]) => f), '/etc/quorvel-connector'].sort(), 'exactly these files');
  const same = [[UNIT, 'quorvel-connector.service'], [ENV_FILE, 'connector.env'], ['/usr/share/licenses/quorvel-connector/copyright', 'copyright']];
  for (const [file, source] of same) {
    assert.ok(fs.readFileSync(path.join(root, file)).equals(fs.readFileSync(path.join(DEB_FILES, source))), `${file} is packaging/deb/${source}`);
  }
  const page = runOk('sh', ['-c', 'gzip -dc "$1"', 'sh', path.join(root, FILES[3][0])]);
  assert.equal(page, fs.readFileSync(path.join(DEB_FILES, 'quorvel-connector.1'), 'utf8'));
  const program = fs.readFileSync(path.join(root, '/usr/bin/quorvel-connector'));
  assert.equal(program.readUInt16LE(18), ELF_MACHINE[ARCH], `a program for ${ARCH}`);
  // Only the env file is configuration, and an edited one is kept on upgrade.
  const flags = query('[%{FILENAMES} %{FILEFLAGS:fflags}\n]').trim().split('\n');
  assert.deepEqual(flags.filter((l) => /\sc/.test(l)), [`${ENV_FILE} cn`]);
});

test('erasing keeps a changed env file as connector.env.rpmsave', () => {
  const root = installed();
  fs.writeFileSync(path.join(root, ENV_FILE), 'QV_CONNECTION_KEY=changed-by-its-administrator\n');
  runOk('rpm', ['--root', root, '--erase', '--nodeps', '--noscripts', 'quorvel-connector']);
  assert.equal(fs.existsSync(path.join(root, ENV_FILE)), false);
  assert.equal(fs.readFileSync(path.join(root, `${ENV_FILE}.rpmsave`), 'utf8'), 'QV_CONNECTION_KEY=changed-by-its-administrator\n');
  assert.equal(fs.existsSync(path.join(root, '/usr/bin/quorvel-connector')), false);
});

// The scriptlets, run as rpm runs them, with $1 the number of versions left
// installed once the step is over, and a systemctl that writes down what it
// is asked. They run with systemd seemingly up (a /run of their own, which
// takes a private mount namespace: root).
const NO_SCRIPTS = (() => {
  const probe = spawnSync('unshare', ['--mount', 'true'], { stdio: 'ignore' });
  return probe.status === 0 ? false : 'the scriptlets need a private mount namespace (unshare --mount), which needs root';
})();

const STEPS = [
  { name: 'install', scripts: [['POSTIN', 1]] },
  // The new version's %post, then the old one's %preun and %postun.
  { name: 'upgrade', scripts: [['POSTIN', 2], ['PREUN', 1], ['POSTUN', 1]] },
  { name: 'erase', scripts: [['PREUN', 0], ['POSTUN', 0]] },
];
const STARTS_OR_ENABLES = /\b(start|restart|try-restart|reload-or-restart|enable|reenable|preset|unmask)\b/;

test('the scriptlets never enable or start the service; erasing the last version stops it', { skip: NO_SCRIPTS }, () => {
  for (const tag of ['POSTIN', 'PREUN', 'POSTUN']) assert.equal(query(`%{${tag}PROG}`), '/bin/sh', `${tag} runs with /bin/sh`);
  const stubs = path.join(WORK, 'stubs');
  const log = path.join(WORK, 'systemctl.log');
  fs.mkdirSync(stubs, { recursive: true });
  fs.writeFileSync(path.join(stubs, 'systemctl'), `#!/bin/sh\necho "systemctl $*" >>"${log}"\n`, { mode: 0o755 });
  const lines = ['set -e', 'mount -t tmpfs none /run && mkdir -p /run/systemd/system'];
  for (const step of STEPS) {
    lines.push(`echo "step ${step.name}" >>"${log}"`);
    for (const [tag, count] of step.scripts) {
      const file = path.join(WORK, `${tag}.sh`);
      fs.writeFileSync(file, query(`%{${tag}}`));
      lines.push(`sh "${file}" ${count}`);
    }
  }
  const got = run('unshare', ['--mount', 'sh', '-c', lines.join('\n')], { env: { ...process.env, PATH: `${stubs}:${process.env.PATH}` } });
  assert.equal(got.status, 0, got.stderr);
  const byStep = {};
  let step;
  for (const line of fs.readFileSync(log, 'utf8').trim().split('\n')) {
    if (line.startsWith('step ')) byStep[(step = line.slice(5))] = [];
    else byStep[step].push(line);
  }
  assert.deepEqual(byStep.install, ['systemctl --system daemon-reload'], 'installing makes systemd read the unit, nothing more');
  assert.deepEqual(byStep.upgrade, ['systemctl --system daemon-reload'], 'an upgrade leaves the service as it was');
  assert.deepEqual(byStep.erase, ['systemctl --system --no-reload disable --now quorvel-connector.service', 'systemctl --system daemon-reload']);
  for (const calls of [byStep.install, byStep.upgrade]) assert.deepEqual(calls.filter((c) => STARTS_OR_ENABLES.test(c)), []);
});
