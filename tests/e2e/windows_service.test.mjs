// The Windows service, installed from the MSI under Wine: the service control
// manager starts the program, which reads its settings file, reports itself
// running, relays requests, logs to its file, stops within 2 s, refuses a
// settings file that others may read, keeps its settings across an upgrade
// and goes with an uninstall. Each run gets a Wine prefix of its own, so that
// the service never starts in the prefix the other tests share. Wine stops
// its services when its last ordinary process ends: a cmd waiting on its
// input keeps the prefix alive while the test drives the service.
//
// What Wine cannot show holds by construction (README, "Windows"): the
// service's virtual account, the failure actions, access lists (Wine keeps
// none and derives them from the Unix mode, so the bad file is made with
// chmod), the Event Log (ReportEventW records nothing) and the hidden
// properties (msiexec's own log shows them anyway, so no test reads it).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { SECRET, startProvider, startRelay, withTimeout } from './lib/peers.mjs';

const SKIP = process.env.QV_UNDER_WINE ? false : 'the Windows service runs under Wine only here';
const WINE_EXEC = new URL('../../scripts/wine-exec', import.meta.url).pathname;
const KEY = SECRET.connectionKey;
const run = promisify(execFile);

function wineIn(prefix) {
  const env = { ...process.env, QV_WINEPREFIX: prefix };
  return {
    prefix,
    env,
    async exec(...args) {
      try {
        const { stdout, stderr } = await run(WINE_EXEC, args, { env, timeout: 120000 });
        return { code: 0, stdout, stderr };
      } catch (e) {
        if (e.code === undefined || typeof e.code !== 'number') throw e;
        return { code: e.code, stdout: e.stdout, stderr: e.stderr };
      }
    },
    // The service's state word as sc shows it (RUNNING, STOPPED, ...), and its codes.
    async query() {
      const { stdout } = await this.exec('sc', 'query', 'quorvel-connector');
      const field = (name) => new RegExp(`${name}\\s*:\\s*(\\S+)(?:\\s+(\\S+))?`).exec(stdout);
      const state = field('STATE');
      return {
        exists: state !== null,
        state: state?.[2],
        win32: Number(field('WIN32_EXIT_CODE')?.[1]),
        service: Number(field('SERVICE_EXIT_CODE')?.[1]),
      };
    },
    async waitFor(want, ms, what) {
      const deadline = Date.now() + ms;
      for (;;) {
        const now = await this.query();
        if (want(now)) return now;
        if (Date.now() > deadline) throw new Error(`${what}: the service is ${JSON.stringify(now)}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    hostPath: (windowsPath) => path.join(prefix, 'drive_c', windowsPath.replace(/^C:\\/, '').replaceAll('\\', '/')),
  };
}

test('the service from the MSI: install, relay, logs, stop and start, a refused file, upgrade, uninstall', { skip: SKIP, timeout: 600000 }, async (t) => {
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-wine-service-'));
  const wine = wineIn(prefix);
  const relay = await startRelay();
  const provider = await startProvider({ models: ['svc-model'] });
  // Keeps Wine's services alive until its input ends.
  const keeper = spawn(WINE_EXEC, ['cmd'], { env: wine.env, stdio: ['pipe', 'ignore', 'ignore'] });
  const settings = wine.hostPath('C:\\ProgramData\\quorvel-connector\\connector.env');
  const logFile = wine.hostPath('C:\\ProgramData\\quorvel-connector\\logs\\connector.log');
  const nextMsi = path.join(prefix, 'next.msi');
  try {
    await t.test('an unattended install with a key starts the service, which registers and relays', async () => {
      const install = await wine.exec('msiexec', '/i', process.env.QV_MSI, '/qn', `SERVER=${relay.url}`,
        `PROVIDER=${provider.url}`, `CONNECTION_KEY=${KEY}`);
      assert.equal(install.code, 0, `msiexec: ${install.stdout}${install.stderr}`);
      const conn = await relay.nextConnection(60000);
      const register = await conn.next();
      assert.equal(register.raw, `{"type":"register","key":"${KEY}","models":["svc-model"]}\n`);
      await wine.waitFor((s) => s.state === 'RUNNING', 10000, 'running once registered');
      conn.send({ type: 'request', id: 'svc-1', method: 'GET', path: '/v1/models' });
      const answer = await conn.next();
      assert.equal(answer.id, 'svc-1');
      assert.equal(answer.status, 200);
      assert.match(Buffer.from(answer.body, 'base64').toString(), /svc-model/);

      const text = fs.readFileSync(settings, 'utf8');
      assert.match(text, new RegExp(`^QV_CONNECTION_KEY=${KEY}$`, 'm'), 'the key given is in the settings');
      assert.match(text, /^# Settings of the quorvel-connector service/, 'from the template');
      const log = fs.readFileSync(logFile, 'utf8');
      assert.match(log, /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} advertising models: \[svc-model\]$/m);
      assert.match(log, new RegExp(`^\\S+ \\S+ connected to server ${relay.url}$`, 'm'));
      assert.ok(!log.includes(KEY), 'no key in the log file');
    });

    await t.test('a stop ends it within 2 s with code 0, and it starts again', async () => {
      const stopped = Date.now();
      await wine.exec('sc', 'stop', 'quorvel-connector');
      const now = await wine.waitFor((s) => s.state === 'STOPPED', 2000, 'stopped within 2 s');
      assert.ok(Date.now() - stopped < 2000 + 1000, 'sc itself takes its time under Wine');
      assert.equal(now.win32, 0);
      const start = await wine.exec('sc', 'start', 'quorvel-connector');
      assert.equal(start.code, 0, start.stdout);
      const conn = await relay.nextConnection(30000);
      assert.equal((await conn.next()).key, KEY);
      await wine.waitFor((s) => s.state === 'RUNNING', 10000, 'running again');
    });

    await t.test('a settings file that others may read is refused, with its name and the fix', async () => {
      await wine.exec('sc', 'stop', 'quorvel-connector');
      await wine.waitFor((s) => s.state === 'STOPPED', 2000, 'stopped');
      fs.chmodSync(settings, 0o644);
      await wine.exec('sc', 'start', 'quorvel-connector');
      const now = await wine.waitFor((s) => s.state === 'STOPPED', 10000, 'stopped by the refusal');
      assert.equal(now.win32, 1066, 'ERROR_SERVICE_SPECIFIC_ERROR');
      assert.equal(now.service, 1);
      const last = fs.readFileSync(logFile, 'utf8').trimEnd().split('\n').at(-1);
      assert.match(last, /C:\\ProgramData\\quorvel-connector\\connector\.env: Everyone may read or change it; /);
      assert.match(last, /icacls "C:\\ProgramData\\quorvel-connector\\connector\.env" /);
      fs.chmodSync(settings, 0o600);
    });

    await t.test('an upgrade keeps the settings and starts the service with them', async () => {
      const before = fs.readFileSync(settings, 'utf8');
      // The package of a later version, from the same source beside the
      // installer: the upgrade removes the old product first, service and all.
      const { stdout: properties } = await run('msiinfo', ['export', process.env.QV_MSI, 'Property']);
      const [major, minor, patch] = /^ProductVersion\t(\d+)\.(\d+)\.(\d+)/m.exec(properties).slice(1).map(Number);
      const next = `${major}.${minor}.${patch + 1}`;
      const built = await run('wixl', ['-a', 'x64', '-D', `Version=${next}`, '-o', nextMsi, 'quorvel-connector.wxs'],
        { cwd: path.dirname(process.env.QV_MSI) });
      assert.equal(built.stderr.trim(), '');
      const upgrade = await wine.exec('msiexec', '/i', nextMsi, '/qn', 'SERVER=ws://127.0.0.1:9/other',
        'CONNECTION_KEY=other-key-value');
      assert.equal(upgrade.code, 0, `msiexec: ${upgrade.stdout}${upgrade.stderr}`);
      assert.equal(fs.readFileSync(settings, 'utf8'), before);
      const conn = await relay.nextConnection(60000);
      assert.equal((await conn.next()).key, KEY);
    });

    await t.test('uninstalling removes the service and the program, and keeps the settings', async () => {
      const removed = await wine.exec('msiexec', '/x', nextMsi, '/qn');
      assert.equal(removed.code, 0, `msiexec: ${removed.stdout}${removed.stderr}`);
      assert.equal((await wine.query()).exists, false);
      assert.ok(!fs.existsSync(wine.hostPath('C:\\Program Files\\quorvel-connector\\quorvel-connector.exe')));
      assert.ok(fs.existsSync(settings));
    });
  } finally {
    keeper.stdin.end('exit\r\n');
    await withTimeout(new Promise((r) => keeper.on('exit', r)), 30000, 'the keeper to end').catch(() => keeper.kill());
    // Beside the loader that scripts/lib.sh names.
    await run('/usr/lib/wine/wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } }).catch(() => {});
    await relay.close();
    await provider.close();
    fs.rmSync(prefix, { recursive: true, force: true });
  }
});
