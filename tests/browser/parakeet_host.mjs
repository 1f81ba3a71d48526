// A fake model host on 127.0.0.1 serving a generated Parakeet int8 model (tests/fixtures'
// script, run with Debian's Python, which carries onnx and numpy) the way the model store
// does; each file in two halves with a pause between, so that progress is seen on the way.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const PARAKEET_FILES = [
  'encoder-model.int8.onnx',
  'decoder_joint-model.int8.onnx',
  'nemo128.onnx',
  'vocab.txt',
];

// `served` lists the files asked for, in order; `env` points the application at the host.
export async function startParakeetHost({ pauseMs }) {
  const fixture = mkdtempSync(join(tmpdir(), 'murnavel-parakeet-host-'));
  execFileSync(process.env.MURNAVEL_PYTHON || '/usr/bin/python3', [
    join(process.env.MURNAVEL_SOURCE_DIR, 'tests/fixtures/parakeet/make_model.py'),
    fixture,
    '--int8-only',
  ]);
  const served = [];
  const server = createServer((request, response) => {
    const match = /^\/models\/parakeet\/v3-int8\/([^/]+)$/.exec(request.url);
    if (!match || !PARAKEET_FILES.includes(match[1])) {
      response.writeHead(404).end('no such file');
      return;
    }
    served.push(match[1]);
    const bytes = readFileSync(join(fixture, 'model', match[1]));
    response.writeHead(200, { 'Content-Length': bytes.length });
    response.write(bytes.subarray(0, bytes.length >> 1));
    setTimeout(() => response.end(bytes.subarray(bytes.length >> 1)), pauseMs);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    served,
    env: { MURNAVEL_MODEL_STORE_URL: `http://127.0.0.1:${server.address().port}` },
    stop() {
      server.closeAllConnections();
      server.close();
      rmSync(fixture, { recursive: true, force: true });
    },
  };
}
