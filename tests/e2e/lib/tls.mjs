// A throwaway certificate authority made at test time with the openssl
// command, and server certificates it signs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// Makes a CA and one server certificate for the given names (DNS names and
// IP addresses).
export function makeCa({ names = ['localhost', '127.0.0.1'] } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-ca-'));
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('req', '-x509', ...ec, '-days', '2', '-subj', '/CN=qv test CA', '-keyout', 'ca.key', '-out', 'ca.pem');
  run('req', ...ec, '-subj', `/CN=${names[0]}`, '-keyout', 'server.key', '-out', 'server.csr');
  const san = names.map((n) => (/^[\d.]+$/.test(n) ? `IP:${n}` : `DNS:${n}`)).join(',');
  fs.writeFileSync(path.join(dir, 'ext.cnf'), `subjectAltName=${san}\n`);
  run('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2',
    '-extfile', 'ext.cnf', '-out', 'server.pem');
  return {
    caFile: path.join(dir, 'ca.pem'),
    cert: fs.readFileSync(path.join(dir, 'server.pem')),
    key: fs.readFileSync(path.join(dir, 'server.key')),
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}
