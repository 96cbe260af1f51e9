// Real peers for the HTTP client and relay dial tests, one per process:
//   node net_peers.mjs http|https|ws|wss|silent|connect-proxy|socks-proxy [cert key]
// Each listens on an ephemeral port of 127.0.0.1 and prints {"port":N} once
// it is ready. The proxies take a made-up destination name (anything ending in
// ".test") to 127.0.0.1, so that a destination reaches them at all: loopback
// names are never proxied. Proxy credentials are user "u" and password "p:w",
// or the password in QV_PEER_PASSWORD.
import fs from 'node:fs';
import http from 'node:http';
import http2 from 'node:http2';
import net from 'node:net';
import https from 'node:https';
import { Server as ProxyServer } from 'proxy-chain';
import socks from 'socksv5';
import { WebSocketServer } from 'ws';

const [mode, certFile, keyFile] = process.argv.slice(2);
const tls = () => ({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
const ready = (port) => console.log(JSON.stringify({ port }));
const user = 'u';
const password = process.env.QV_PEER_PASSWORD || 'p:w';

// Provider routes: what the client must cope with.
function provider(req, res) {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const path = req.url.split('?')[0];
    if (path === '/v1/models') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"data":[{"id":"m1"},{"id":"m2"}]}');
    } else if (path === '/open/v1/models') {
      // A whole listing in a body that is never ended.
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"data":[{"id":"m1"}]}');
    } else if (path === '/stalled/v1/models') {
      // A listing that stops mid-value, its body neither going on nor ended.
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.write('{"data":[{"id":"m1"}');
    } else if (path === '/echo') {
      // The request as it arrived, for the test to check.
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        method: req.method, url: req.url, httpVersion: req.httpVersion,
        rawHeaders: req.rawHeaders, body: Buffer.concat(chunks).toString('latin1'),
      }));
    } else if (path === '/cut') {
      // Announces 100 bytes, sends 10, and hangs up.
      res.writeHead(200, { 'Content-Length': '100' });
      res.write('0123456789', () => res.socket.destroy());
    } else if (path === '/malformed') {
      // A head no HTTP reader accepts, written past the server's own writer.
      res.socket.end('HTTP/1.1 200 OK\r\nBad Name: x\r\n\r\n');
    } else if (path === '/interim') {
      res.writeEarlyHints({ link: '</style.css>; rel=preload' });
      res.writeHead(201, ['X-B', '1', 'X-A', '2', 'X-B', '3']);
      res.end('final');
    } else if (path === '/redirect') {
      // To the URL in "to", with the status in "status" (302 unless given).
      const query = new URL(req.url, 'http://peer').searchParams;
      res.writeHead(Number(query.get('status') ?? 302), { Location: query.get('to') });
      res.end();
    } else if (path === '/big') {
      const body = Buffer.alloc(3 << 20, 'x');
      res.writeHead(200, { 'Content-Length': String(body.length) });
      res.end(body);
    } else {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found');
    }
  });
}

// Answers every WebSocket message with the same bytes; the message "drop"
// makes it drop the connection without any closing word (no close frame, no
// TLS close-notify).
function echoSockets(server) {
  new WebSocketServer({ server }).on('connection', (ws, req) => {
    ws.on('message', (data, isBinary) => {
      if (data.toString() === 'drop') req.socket.destroy();
      else ws.send(data, { binary: isBinary });
    });
  });
}

const toLoopback = (hostname, options, callback) => {
  if (options.all) callback(null, [{ address: '127.0.0.1', family: 4 }]);
  else callback(null, '127.0.0.1', 4);
};

let server;
switch (mode) {
  case 'http':
    server = http.createServer(provider);
    break;
  case 'https':
    // HTTP/2 by ALPN, HTTP/1.1 for clients that do not offer it.
    server = http2.createSecureServer({ ...tls(), allowHTTP1: true }, provider);
    break;
  case 'ws':
    server = http.createServer((req, res) => res.writeHead(426).end());
    echoSockets(server);
    break;
  case 'wss':
    server = https.createServer(tls(), (req, res) => res.writeHead(426).end());
    echoSockets(server);
    break;
  case 'silent':
    // Accepts connections and never says a word, e.g. no TLS handshake.
    server = net.createServer(() => {});
    break;
  case 'connect-proxy': {
    const proxy = new ProxyServer({
      port: 0,
      host: '127.0.0.1',
      prepareRequestFunction: ({ request, username, password: given, hostname }) => {
        if (username !== user || given !== password) return { requestAuthentication: true };
        // A tunnel request names the destination, the client and the
        // credentials, and nothing else.
        const fields = request.rawHeaders.filter((_, i) => i % 2 === 0).sort().join(',');
        if (request.method === 'CONNECT' && fields !== 'Host,Proxy-Authorization,User-Agent') {
          console.error(`unexpected CONNECT fields: ${fields}`);
          return { requestAuthentication: true };
        }
        if (!hostname.endsWith('.test')) return { requestAuthentication: true, failMsg: 'unexpected destination' };
        return { dnsLookup: toLoopback };
      },
    });
    await proxy.listen();
    ready(proxy.port);
    break;
  }
  case 'socks-proxy': {
    server = socks.createServer((info, accept, deny) => {
      // The destination must arrive as a name, never resolved by the client.
      if (!info.dstAddr.endsWith('.test')) return deny();
      info.dstAddr = '127.0.0.1';
      accept();
    });
    server.useAuth(socks.auth.UserPassword((u, p, cb) => cb(u === user && p === password)));
    break;
  }
  default:
    console.error(`unknown mode ${mode}`);
    process.exit(2);
}
if (server) server.listen(0, '127.0.0.1', () => ready(server.address().port));
