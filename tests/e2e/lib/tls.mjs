// A throwaway certificate authority made at test time with the openssl
// command, and server certificates it signs.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// `openssl ca` needs a configuration and a database; this one signs whatever
// request it gets, with the extensions of ext.cnf only.
const CA_CONFIG = `[ca]
default_ca = test
[test]
database = index.txt
new_certs_dir = .
serial = serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
`;

// Makes a CA and one server certificate for the given names (DNS names and
// IP addresses); issue() signs more. An expired certificate was valid for one
// day in 2020.
export function makeCa({ names = ['localhost', '127.0.0.1'], expired = false } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-ca-'));
  const run = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'pipe' });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  // The CA signs with RSA: Wine's certificate chain check refuses some valid
  // ECDSA signatures (now and then one of a fresh certificate's), which made
  // the program under Wine refuse a good relay at random.
  const rsa = ['-newkey', 'rsa:2048', '-nodes'];
  run('req', '-x509', ...rsa, '-days', '2', '-subj', '/CN=qv test CA', '-keyout', 'ca.key', '-out', 'ca.pem');
  fs.writeFileSync(path.join(dir, 'ca.cnf'), CA_CONFIG);
  fs.writeFileSync(path.join(dir, 'index.txt'), '');
  fs.writeFileSync(path.join(dir, 'serial'), '01\n');
  let issued = 0;
  const issue = ({ names: forNames = names, expired: isExpired = false } = {}) => {
    const name = `server${++issued}`;
    run('req', ...ec, '-subj', `/CN=${forNames[0]}`, '-keyout', `${name}.key`, '-out', `${name}.csr`);
    const san = forNames.map((n) => (/^[\d.]+$/.test(n) ? `IP:${n}` : `DNS:${n}`)).join(',');
    fs.writeFileSync(path.join(dir, `${name}.cnf`), `subjectAltName=${san}\n`);
    const validity = isExpired ? ['-startdate', '20200101000000Z', '-enddate', '20200102000000Z'] : ['-days', '2'];
    run('ca', '-batch', '-config', 'ca.cnf', '-cert', 'ca.pem', '-keyfile', 'ca.key', '-in', `${name}.csr`,
      ...validity, '-extfile', `${name}.cnf`, '-notext', '-out', `${name}.pem`);
    return { cert: fs.readFileSync(path.join(dir, `${name}.pem`)), key: fs.readFileSync(path.join(dir, `${name}.key`)) };
  };
  return {
    caFile: path.join(dir, 'ca.pem'),
    ...issue({ names, expired }),
    issue,
    remove: () => fs.rmSync(dir, { recursive: true, force: true }),
  };
}
