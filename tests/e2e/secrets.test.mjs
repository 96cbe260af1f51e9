// The keys on the command line: any local user can read a process's command
// line for as long as it runs, so once the program has taken its keys it
// overwrites them there, and goes on using them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { BIN, SECRET, startConnector, startRelay, startProvider } from './lib/peers.mjs';

const SKIP = process.env.QV_UNDER_WINE
  ? "the Windows program leaves its command line as it is (see the README), and /proc shows Wine's own copy"
  : process.platform !== 'linux' && 'reads /proc/PID/cmdline, which only Linux has';

const K = SECRET.connectionKey;
const U = SECRET.upstreamKey;
const hidden = (value) => 'x'.repeat(value.length);

// Every spelling the option parser takes, and a key given twice: the value
// that was replaced is hidden as well.
const spellings = [
  { name: '--name value', keys: ['--connection-key', K, '--upstream-key', U], shown: ['--connection-key', hidden(K), '--upstream-key', hidden(U)] },
  { name: '-name value', keys: ['-connection-key', K, '-upstream-key', U], shown: ['-connection-key', hidden(K), '-upstream-key', hidden(U)] },
  { name: '--name=value', keys: [`--connection-key=${K}`, `--upstream-key=${U}`], shown: [`--connection-key=${hidden(K)}`, `--upstream-key=${hidden(U)}`] },
  { name: '-name=value', keys: [`-connection-key=${K}`, `-upstream-key=${U}`], shown: [`-connection-key=${hidden(K)}`, `-upstream-key=${hidden(U)}`] },
  {
    name: 'each key twice',
    keys: ['--connection-key', 'ck-replaced-first', `-connection-key=${K}`, '-upstream-key=sk-replaced-first', '--upstream-key', U],
    shown: ['--connection-key', hidden('ck-replaced-first'), `-connection-key=${hidden(K)}`, `-upstream-key=${hidden('sk-replaced-first')}`, '--upstream-key', hidden(U)],
  },
];

test('the keys are overwritten in the command line that other users see, and still used', { skip: SKIP }, async (t) => {
  const relay = await startRelay();
  const provider = await startProvider();
  try {
    for (const spelling of spellings) {
      await t.test(spelling.name, async () => {
        const place = ['--provider', provider.url, '--server', relay.url];
        // Words after "--" are not options, and stay as they are.
        const rest = ['--', '--upstream-key', 'left-over'];
        const connector = startConnector([...place, ...spelling.keys, ...rest]);
        try {
          const conn = await relay.nextConnection();
          assert.equal((await conn.next()).key, K);
          await connector.stderr.waitFor(/connected to server /);

          const cmdline = fs.readFileSync(`/proc/${connector.proc.pid}/cmdline`, 'utf8');
          assert.deepEqual(cmdline.split('\0'), [BIN, 'connector', ...place, ...spelling.shown, ...rest, '']);

          conn.send({ type: 'request', id: 'r1', method: 'GET', path: '/v1/models' });
          assert.equal((await conn.next()).status, 200);
          assert.equal(provider.requests.at(-1).headers.authorization, `Bearer ${U}`);
        } finally {
          await connector.stop();
        }
      });
    }
  } finally {
    await relay.close();
    await provider.close();
  }
});
