// Resources over many reconnects: a connector whose relay connection is
// dropped 20 times, each time with requests done and requests still in flight,
// holds afterwards the same descriptors as after its first connection and
// about the same memory. The same run with 200 reconnects and 100,000
// requests is scripts/soak.
import { test } from 'node:test';
import { assertBackAtBaseline, describeRun, runReconnectCycles } from './lib/reconnect-cycles.mjs';

const RECONNECTS = 20;
const REQUESTS = 60; // per connection, HELD of them still in flight at the drop
const HELD = 6;
// Measured here with the release build: 0.6 MiB of growth over the run, the
// allocator's pages that stay with the process once touched. The 20
// connections carry about 20 MiB of bodies, so keeping even a fifth of every
// body would exceed the bound.
const RSS_GROWTH_KIB = 4 * 1024;

const skip = process.env.QV_UNDER_WINE
  ? "descriptors and memory are read from Linux's /proc, which does not show a Windows program's handles under Wine"
  : false;

test(`after ${RECONNECTS} reconnects with requests in flight, descriptors and memory are back at the baseline`, { skip, timeout: 600000 }, async (t) => {
  const figures = await runReconnectCycles({
    reconnects: RECONNECTS,
    requests: REQUESTS,
    held: HELD,
    report: (line) => t.diagnostic(line),
  });
  for (const line of describeRun(figures)) t.diagnostic(line);
  assertBackAtBaseline(figures, { reconnects: RECONNECTS, requests: REQUESTS, rssGrowthKiB: RSS_GROWTH_KIB });
});
