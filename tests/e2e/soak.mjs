// The long resource run behind scripts/soak: the reconnect cycles of
// tests/e2e/resources.test.mjs at full length. Prints a line per reconnect and
// the figures, and ends with status 1 when a check fails.
//   QV_BIN=build/quorvel-connector node tests/e2e/soak.mjs [RECONNECTS] [REQUESTS] [HELD]
import { assertBackAtBaseline, describeRun, runReconnectCycles } from './lib/reconnect-cycles.mjs';

const [reconnects = 200, requests = 500, held = 20] = process.argv.slice(2).map(Number);
// The growth allowed over the whole run. A run of 200 reconnects and 100,000
// requests carries over a GiB of bodies in and out, and a leak of 100 bytes
// per request would already pass the bound.
const RSS_GROWTH_KIB = 8 * 1024;

const stamp = () => new Date().toISOString().slice(11, 19);
console.log(`${stamp()} ${reconnects} reconnects, ${requests} requests per connection (${held} in flight at each drop)`);
try {
  const figures = await runReconnectCycles({
    reconnects,
    requests,
    held,
    report: (line) => console.log(`${stamp()} ${line}`),
    timeoutMs: 120000,
  });
  for (const line of describeRun(figures)) console.log(line);
  assertBackAtBaseline(figures, { reconnects, requests, rssGrowthKiB: RSS_GROWTH_KIB });
  console.log('back at the baseline: ok');
} catch (e) {
  console.log(`FAILED: ${e.stack ?? e}`);
  process.exitCode = 1;
}
