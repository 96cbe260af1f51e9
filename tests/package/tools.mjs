// Running the tools that the package checks call.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';

// run and runOk for tools that come in the given Debian packages
// ({ tool: package }; a tool not named there comes in a package of its name).
// run runs a tool to its end; a tool that is not there fails the test with
// the package to install. runOk also fails unless the tool ends with status 0,
// and gives its standard output.
export function toolRunner(packages) {
  function run(file, args, options = {}) {
    const got = spawnSync(file, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
    if (got.error?.code === 'ENOENT') {
      throw new Error(`${file} is missing: install the Debian package ${packages[file] ?? file}`);
    }
    if (got.error) throw got.error;
    return got;
  }
  function runOk(file, args, options) {
    const got = run(file, args, options);
    assert.equal(got.status, 0, `${file} ${args.join(' ')} ended with ${got.status}:\n${got.stderr}`);
    return got.stdout;
  }
  return { run, runOk };
}
