// Word to a service manager: with NOTIFY_SOCKET set, the program sends
// "READY=1" to that Unix datagram socket when its reconnect loop begins, and
// "STATUS=" with the text of every log line about the relay link. The manager
// here is tests/peers/notify_peer.py, which binds the socket (node has no Unix
// datagram sockets) and reports every datagram it receives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  LineLog,
  SECRET,
  assertNoSecret,
  secretsIn,
  startConnector,
  startProvider,
  startRelay,
} from './lib/peers.mjs';

const SKIP = process.env.QV_UNDER_WINE
  ? 'the Windows program sends no notifications: no service manager there reads NOTIFY_SOCKET'
  : false;

const KEY = SECRET.connectionKey;
const PEER = new URL('../peers/notify_peer.py', import.meta.url).pathname;
// The lines about the link, the ones a status repeats.
const LINK_LINE = /^(connected to server |disconnected: )/;

// Starts a notification socket at a fresh address: a socket file in a
// temporary folder, or with abstract set a name in Linux's abstract namespace,
// which NOTIFY_SOCKET gives as "@name".
async function startNotifyPeer({ abstract = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-notify-'));
  const address = abstract ? `@${path.basename(dir)}` : path.join(dir, 'notify.sock');
  const proc = spawn('python3', [PEER, address], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = new LineLog();
  proc.stdout.setEncoding('utf8').on('data', (c) => lines.feed(c));
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  await lines.waitFor(/^\{"bound"/);
  const datagramOf = (line) => JSON.parse(line).datagram;
  return {
    address,
    // Every datagram received so far, in order.
    datagrams: () => lines.lines.filter((l) => l.startsWith('{"datagram"')).map(datagramOf),
    // The first datagram that matches re, received already or still to come.
    async waitFor(re) {
      const matches = {
        test: (l) => l.startsWith('{"datagram"') && re.test(datagramOf(l)),
        toString: () => `a datagram matching ${re}`,
      };
      return datagramOf(await lines.waitFor(matches));
    },
    async close() {
      proc.kill('SIGKILL');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

test('READY=1 when the loop begins, then each line about the link, word for word as logged', { skip: SKIP }, async (t) => {
  const relay = await startRelay();
  const provider = await startProvider();
  try {
    for (const form of [{ name: 'a socket file' }, { name: 'an abstract name', abstract: true }]) {
      await t.test(form.name, async () => {
        const notify = await startNotifyPeer(form);
        const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], {
          env: { NOTIFY_SOCKET: notify.address },
        });
        try {
          const conn = await relay.nextConnection();
          await conn.next(); // register
          await notify.waitFor(/^STATUS=connected/);
          conn.ws.terminate();
          await notify.waitFor(/^STATUS=disconnected/);
          await connector.stderr.waitFor(/disconnected: /);

          assert.deepEqual(notify.datagrams(), [
            'READY=1',
            `STATUS=connected to server ${relay.url}`,
            'STATUS=disconnected: read: websocket: close 1006 (abnormal closure): unexpected EOF - retrying in 5s',
          ]);
          const linkLines = connector.stderr.messages().filter((m) => LINK_LINE.test(m));
          assert.deepEqual(notify.datagrams().slice(1), linkLines.map((m) => `STATUS=${m}`));
          assert.equal(connector.stdout, '');
        } finally {
          await connector.stop();
          await notify.close();
        }
      });
    }
  } finally {
    await relay.close();
    await provider.close();
  }
});

test("a status hides a password as the log does, and keeps a peer's line breaks out of the protocol", { skip: SKIP }, async (t) => {
  const relay = await startRelay();
  const provider = await startProvider();
  // The manager reads every line of a datagram as an assignment of its own:
  // a relay's close reason must not add any.
  const reason = 'bye\nWATCHDOG=trigger\r\0STOPPING=1';
  const cases = [
    {
      name: 'a password in the provider URL',
      provider: `http://user:${SECRET.providerPassword}@127.0.0.1:1`,
      status: /^STATUS=disconnected: fetch models: Get "http:\/\/user:\*\*\*@127\.0\.0\.1:1\/v1\/models": .+ - retrying in 5s$/,
    },
    {
      name: 'line breaks and a NUL in a close reason',
      provider: provider.url,
      endLink: (conn) => conn.ws.close(4000, reason),
      status: /^STATUS=disconnected: read: websocket: close 4000: bye WATCHDOG=trigger  STOPPING=1 - retrying in 5s$/,
    },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const notify = await startNotifyPeer();
        const args = ['--connection-key', KEY, '--provider', c.provider, '--server', relay.url];
        const connector = startConnector(args, { env: { NOTIFY_SOCKET: notify.address } });
        try {
          if (c.endLink) {
            const conn = await relay.nextConnection();
            await conn.next(); // register
            c.endLink(conn);
          }
          const status = await notify.waitFor(/^STATUS=disconnected/);
          assert.match(status, c.status);
          assert.equal(notify.datagrams()[0], 'READY=1');
          assertNoSecret(notify.datagrams().join('\n'), secretsIn(args), 'the notifications');
        } finally {
          await connector.stop();
          await notify.close();
        }
      });
    }
  } finally {
    await relay.close();
    await provider.close();
  }
});

test('a program that exits over its options sends nothing', { skip: SKIP }, async () => {
  const notify = await startNotifyPeer();
  const env = { NOTIFY_SOCKET: notify.address };
  try {
    for (const { args, code } of [
      { args: ['--help'], code: 0 },
      { args: ['--no-such-option'], code: 2 },
      { args: ['--connection-key', ''], code: 1 },
    ]) {
      const connector = startConnector(args, { env });
      assert.equal((await connector.exited).code, code, args.join(' '));
      await connector.stop();
    }
    // A program that runs reports as usual; whatever the ones before it sent
    // would have come first.
    const connector = startConnector(['--connection-key', KEY, '--provider', 'http://127.0.0.1:1'], { env });
    try {
      const status = await notify.waitFor(/^STATUS=/);
      assert.deepEqual(notify.datagrams(), ['READY=1', status]);
    } finally {
      await connector.stop();
    }
  } finally {
    await notify.close();
  }
});

test('without a socket to reach, the program runs as it does without the variable', { skip: SKIP }, async (t) => {
  const relay = await startRelay();
  const provider = await startProvider();
  const nowhere = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-notify-'));
  const cases = [
    { name: 'unset', value: undefined },
    { name: 'empty', value: '' },
    { name: 'a relative path', value: 'notify.sock' },
    { name: 'a path where nothing listens', value: path.join(nowhere, 'notify.sock') },
    { name: 'a path too long for an address', value: path.join(nowhere, 'n'.repeat(200)) },
    { name: 'an abstract name nobody bound', value: `@${path.basename(nowhere)}` },
  ];
  try {
    for (const c of cases) {
      await t.test(c.name, async () => {
        const connector = startConnector(['--connection-key', KEY, '--provider', provider.url, '--server', relay.url], {
          env: { NOTIFY_SOCKET: c.value },
        });
        try {
          await relay.nextConnection();
          await connector.stderr.waitFor(/connected to server /);
          assert.deepEqual(connector.stderr.messages(), ['advertising models: [m1]', `connected to server ${relay.url}`]);
          assert.equal(connector.stdout, '');
        } finally {
          await connector.stop();
        }
      });
    }
  } finally {
    fs.rmSync(nowhere, { recursive: true, force: true });
    await relay.close();
    await provider.close();
  }
});
