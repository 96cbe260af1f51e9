// Resources over many reconnects: a connector whose relay connection is
// dropped 20 times, each time with requests done and requests still in flight,
// holds afterwards the same descriptors as after its first connection and
// about the same memory. The same run with 200 reconnects and 100,000
// requests is scripts/soak.
import { test } from 'node:test';
import { readFileSync } from 'node:fs';
import { BIN } from './lib/peers.mjs';
import { assertBackAtBaseline, describeRun, runReconnectCycles } from './lib/reconnect-cycles.mjs';

const RECONNECTS = 20;
const REQUESTS = 60; // per connection, HELD of them still in flight at the drop
const HELD = 6;
// Measured here with the release build: 0.4 to 0.6 MiB of growth over the
// run, the allocator's pages that stay with the process once touched. The
// connections carry about 15 MiB of bodies in and out, so keeping a third of
// every body would exceed the bound.
const RSS_GROWTH_KIB = 4 * 1024;
// AddressSanitizer keeps freed memory in its quarantine (about 100 MiB more
// over this run), so a sanitizer build's RSS says nothing about the program's
// own; its descriptors still count.
const sanitized = readFileSync(BIN).includes('__asan_init');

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
  if (sanitized) t.diagnostic('RSS not checked: a sanitizer build holds freed memory back');
  assertBackAtBaseline(figures, { reconnects: RECONNECTS, requests: REQUESTS, rssGrowthKiB: sanitized ? Infinity : RSS_GROWTH_KIB });
});
