// What every system must give the program alike: its arguments exactly as
// typed (on Windows they travel as one command line that the program splits
// again), and log lines stamped with the local date and time of the machine's
// time zone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

const BIN = process.env.QV_BIN;
if (!BIN) throw new Error('QV_BIN must name the built connector program');

function run(args, env = {}) {
  const child = spawn(BIN, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.setEncoding('utf8').on('data', (d) => (stdout += d));
  child.stderr.setEncoding('utf8').on('data', (d) => (stderr += d));
  const safety = setTimeout(() => child.kill('SIGKILL'), 30000);
  return new Promise((resolve) => {
    child.on('close', (code) => {
      clearTimeout(safety);
      resolve({ code, stdout, stderr });
    });
  });
}

// The command word comes back verbatim in the refusal, so it shows what the
// program received.
const awkward = [
  'two words',
  'say "hi"',
  '"quoted whole"',
  String.raw`back\slash`,
  String.raw`two\\backslashes`,
  'ends in a backslash\\',
  'ends in two backslashes\\\\',
  String.raw`backslash before a quote \"`,
  'tab\tinside',
  'ünïcødé ✓',
  '日本語',
  'outside the BMP 🙂',
  '%PATH% $HOME * ? < > |',
];

test('arguments reach the program as typed', async () => {
  const runs = await Promise.all(awkward.map((word) => run([word, 'connector'])));
  awkward.forEach((word, i) => {
    assert.equal(runs[i].stderr, `unknown command: ${word}\n`, JSON.stringify(word));
    assert.equal(runs[i].code, 1);
    assert.equal(runs[i].stdout, '');
  });
});

// A zone without daylight saving time and far from UTC, so that a stamp in UTC
// or in another zone cannot pass.
const ZONE = 'Asia/Kolkata';

test('log lines carry the local date and time', async () => {
  const stamp = (ms) => {
    const parts = Object.fromEntries(
      new Intl.DateTimeFormat('en-GB', {
        timeZone: ZONE,
        year: 'numeric', month: '2-digit', day: '2-digit',
        hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23',
      }).formatToParts(ms).map((p) => [p.type, p.value]),
    );
    return `${parts.year}/${parts.month}/${parts.day} ${parts.hour}:${parts.minute}:${parts.second}`;
  };
  const before = Math.floor(Date.now() / 1000) * 1000;
  const got = await run(['connector'], { TZ: ZONE });
  const after = Date.now();
  const m = /^(\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2}) --connection-key is required\n$/.exec(got.stderr);
  assert.ok(m, JSON.stringify(got.stderr));
  const allowed = [];
  for (let t = before; t <= after; t += 1000) allowed.push(stamp(t));
  assert.ok(allowed.includes(m[1]), `${m[1]} is not among ${allowed.join(', ')}`);
});
