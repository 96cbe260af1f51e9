// Helpers for the randomized fault tests: a seeded random source, so that a
// failing run can be replayed with the choices it made, and bounded waits for
// conditions that many events together make true.
import { withTimeout } from './peers.mjs';

// A random source seeded from QV_CHAOS_SEED, or from the clock when it is
// unset; the seed is reported through report(text) either way. The choices are
// the seed's alone; the timing of the peers still varies from run to run.
export function seededRandom(report) {
  const seed = process.env.QV_CHAOS_SEED ? Number(process.env.QV_CHAOS_SEED) >>> 0 : (Date.now() ^ (process.pid << 16)) >>> 0;
  report(`chaos seed ${seed} (replay its choices with QV_CHAOS_SEED=${seed})`);
  // mulberry32: small, fast and good enough to pick faults and sizes.
  let state = seed;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const random = {
    seed,
    // An integer in [min, max].
    int: (min, max) => min + Math.floor(next() * (max - min + 1)),
    chance: (p) => next() < p,
    pick: (list) => list[Math.floor(next() * list.length)],
    bytes: (n) => Buffer.from(Array.from({ length: n }, () => Math.floor(next() * 256))),
    shuffle(list) {
      const out = [...list];
      for (let i = out.length - 1; i > 0; i--) {
        const j = Math.floor(next() * (i + 1));
        [out[i], out[j]] = [out[j], out[i]];
      }
      return out;
    },
  };
  return random;
}

// Resolves once check() holds, testing it every few milliseconds; fails with
// describe() after ms, or at once with the program's last words when the
// program has ended meanwhile.
export function until(connector, check, ms, describe) {
  let timer;
  const held = new Promise((resolve, reject) => {
    const poll = () => {
      if (check()) return resolve();
      const { exitCode, signalCode } = connector.proc;
      if (exitCode !== null || signalCode !== null) {
        const last = connector.stderr.lines.slice(-5).join('\n');
        return reject(new Error(`the program ended (${exitCode ?? signalCode}) while waiting; its last lines:\n${last}`));
      }
      timer = setTimeout(poll, 10);
      return undefined;
    };
    poll();
  });
  return withTimeout(held, ms, typeof describe === 'function' ? { toString: describe } : describe).finally(() =>
    clearTimeout(timer),
  );
}

// Ends the program with the signal and resolves with how it ended. The program
// installs no handler, so on Linux the signal ends it by its default action;
// Wine turns the signal into its own way of ending a Windows process.
export async function endWithSignal(connector, signal) {
  const linesBefore = connector.stderr.lines.length;
  connector.proc.kill(signal);
  const ended = await withTimeout(connector.exited, 15000, `the program to end on ${signal}`);
  return { ...ended, linesAfter: connector.stderr.lines.slice(linesBefore) };
}
