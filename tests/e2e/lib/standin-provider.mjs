// A stand-in for a model server with an OpenAI-style API, for the demo and the
// end-to-end tests: GET /v1/models lists one model, POST /v1/chat/completions
// answers with a canned completion that echoes the last user message, and
// everything else is a 404. Run it directly to keep one up until it is stopped:
//   node tests/e2e/lib/standin-provider.mjs
import { pathToFileURL } from 'node:url';
import { startProvider } from './peers.mjs';

export const STANDIN_MODEL = 'standin-echo';

const json = (res, status, value) =>
  res.writeHead(status, { 'Content-Type': 'application/json' }).end(JSON.stringify(value) + '\n');

const apiError = (res, status, message) => json(res, status, { error: { message, type: 'invalid_request_error' } });

function completion(res, body) {
  let request;
  try {
    request = JSON.parse(body.toString('utf8'));
  } catch {
    return apiError(res, 400, 'the body is not JSON');
  }
  const lastUser = (Array.isArray(request?.messages) ? request.messages : []).findLast((m) => m?.role === 'user');
  if (typeof lastUser?.content !== 'string') return apiError(res, 400, 'no user message with text content');
  json(res, 200, {
    id: `chatcmpl-standin-${Date.now()}`,
    object: 'chat.completion',
    created: Math.floor(Date.now() / 1000),
    model: request.model ?? STANDIN_MODEL,
    choices: [{ index: 0, message: { role: 'assistant', content: `You said: ${lastUser.content}` }, finish_reason: 'stop' }],
  });
}

// Answers as the stand-in provider does; usable as a startProvider handler.
export function standinHandler(req, res, body) {
  const path = req.url.split('?')[0];
  if (req.method === 'GET' && path === '/v1/models') {
    return json(res, 200, { object: 'list', data: [{ id: STANDIN_MODEL, object: 'model', owned_by: 'standin' }] });
  }
  if (req.method === 'POST' && path === '/v1/chat/completions') return completion(res, body);
  apiError(res, 404, `no route for ${req.method} ${path}`);
}

// log: called with one line of text for each request served.
export function startStandinProvider({ log = () => {} } = {}) {
  return startProvider({
    handler(req, res, body) {
      log(`${req.method} ${req.url}`);
      standinHandler(req, res, body);
    },
  });
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const log = (line) => console.log(line);
  const provider = await startStandinProvider({ log });
  log(`serving the model ${STANDIN_MODEL} at ${provider.url}`);
  const stop = () => provider.close().then(() => process.exit(0));
  process.on('SIGINT', stop).on('SIGTERM', stop);
}
