// What a user waits for in a live recording (run by scripts/bench-speech-latency under
// tests/run-with-pulse.sh): the headless application records from the private sound server's
// virtual microphone with the Whisper sentence model of the base dimensions, a sentence is
// spoken into it (espeak-ng, trailing silence cut), and the time from the end of the speech
// (the playback drained) to the "transcript-update" event of its words on the page's event
// socket is taken, once per sentence. Prints each time, the median and the largest.
//
// Options: --rounds=N (10), --model=base|tiny (base).
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { connect } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { startHeadlessApp } from '../tests/browser/headless_app.mjs';

const option = (name, fallback) =>
  process.argv.find((a) => a.startsWith(`--${name}=`))?.split('=')[1] ?? fallback;
const rounds = Number(option('rounds', '10'));
const modelName = option('model', 'base');
const build = process.env.MURNAVEL_BINARY_DIR;
const source = process.env.MURNAVEL_SOURCE_DIR;
const fixtures = process.env.MURNAVEL_FIXTURES_DIR || join(source, '..', 'shared', 'fixtures');
const SENTENCE = 'The budget review is moved to Thursday afternoon.';
const TARGET_MS = 1500;

const home = mkdtempSync(join(tmpdir(), 'murnavel-latency-'));
let app;
let events;

async function call(command, args = {}) {
  const response = await fetch(`${app.origin}/ipc/${encodeURIComponent(command)}`, {
    method: 'POST',
    headers: { Authorization: `Bearer ${app.token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const text = await response.text();
  if (response.status !== 200) throw new Error(`${command}: ${text}`);
  return JSON.parse(text);
}

async function until(check, what, seconds) {
  const deadline = Date.now() + seconds * 1000;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// The page's event socket, as small as it can be: the upgrade, masked text frames out,
// unmasked text frames in. `onEvent(name, payload, at)` gets each event with its arrival time.
function openEvents(origin, token, onEvent) {
  const url = new URL(origin);
  return new Promise((resolve, reject) => {
    const socket = connect(Number(url.port), url.hostname);
    socket.setNoDelay(true);
    const key = randomBytes(16).toString('base64');
    let buffer = Buffer.alloc(0);
    let open = false;
    const send = (text) => {
      const body = Buffer.from(text);
      assert.ok(body.length < 126);
      const mask = randomBytes(4);
      const frame = Buffer.alloc(6 + body.length);
      frame[0] = 0x81;
      frame[1] = 0x80 | body.length;
      mask.copy(frame, 2);
      for (let i = 0; i < body.length; ++i) frame[6 + i] = body[i] ^ mask[i % 4];
      socket.write(frame);
    };
    socket.on('error', reject);
    socket.on('connect', () =>
      socket.write(
        `GET /events HTTP/1.1\r\nHost: ${url.host}\r\nUpgrade: websocket\r\n` +
          `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n` +
          `Authorization: Bearer ${token}\r\n\r\n`,
      ),
    );
    socket.on('data', (data) => {
      const at = performance.now();
      buffer = Buffer.concat([buffer, data]);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString();
        const accept = createHash('sha1')
          .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
          .digest('base64');
        if (!head.startsWith('HTTP/1.1 101') || !head.includes(accept))
          return reject(new Error(`event socket refused: ${head.split('\r\n')[0]}`));
        buffer = buffer.subarray(end + 4);
        open = true;
        resolve({ send, close: () => socket.destroy() });
      }
      for (;;) {
        if (buffer.length < 2) return;
        let length = buffer[1] & 0x7f;
        let at2 = 2;
        if (length === 126) {
          if (buffer.length < 4) return;
          length = buffer.readUInt16BE(2);
          at2 = 4;
        } else if (length === 127) {
          if (buffer.length < 10) return;
          length = Number(buffer.readBigUInt64BE(2));
          at2 = 10;
        }
        if (buffer.length < at2 + length) return;
        const opcode = buffer[0] & 0x0f;
        const body = buffer.subarray(at2, at2 + length).toString();
        buffer = buffer.subarray(at2 + length);
        if (opcode !== 1) continue;
        const message = JSON.parse(body);
        if (message.type === 'event') onEvent(message.event, message.payload, at);
        if (message.type === 'subscribed') onEvent('subscribed', message, at);
      }
    });
  });
}

function play(file) {
  return new Promise((resolve, reject) => {
    const child = spawn('paplay', ['--device=mic_feed', '--latency-msec=10', file], {
      stdio: 'ignore',
    });
    child.on('error', reject);
    child.on('exit', (code) =>
      code === 0 ? resolve(performance.now()) : reject(new Error(`paplay: ${code}`)),
    );
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const models = join(home, 'data', 'app.murnavel.desktop', 'models');
  mkdirSync(models, { recursive: true });
  execFileSync(join(build, 'src', 'ml', 'whisper', 'whisper-sentence-model'), [
    ...(modelName === 'base' ? ['--base'] : []),
    join(fixtures, 'whisper', 'for-tests-ggml-tiny.bin'),
    join(models, `ggml-${modelName}.bin`),
  ]);
  // The sentence at 48 kHz, its trailing silence cut: the file ends where the speech does.
  const speech = join(home, 'speech.wav');
  execFileSync('espeak-ng', ['-w', join(home, 'raw.wav'), SENTENCE]);
  execFileSync('sox', [
    join(home, 'raw.wav'),
    '-r',
    '48000',
    speech,
    'reverse',
    'silence',
    '1',
    '0.02',
    '1%',
    'reverse',
  ]);

  app = await startHeadlessApp(join(build, 'murnavel'), { home });
  await until(
    async () => Array.isArray(await call('api_get_meetings').catch(() => null)),
    'the database',
    30,
  );
  await call('set_cloud_route_active', { active: false });
  await call('api_save_transcript_config', {
    provider: 'localWhisper',
    model: modelName,
    apiKey: null,
  });
  await call('whisper_init');
  await call('whisper_validate_model_ready');
  await call('set_local_recording', { active: true });
  await call('set_cloud_transcription_flag', { active: false });

  let waiting = null;
  let subscribed = false;
  events = await openEvents(app.origin, app.token, (name, payload, at) => {
    if (name === 'subscribed') subscribed = true;
    if (name === 'transcript-update' && waiting && payload.text === SENTENCE) waiting(at);
  });
  events.send(JSON.stringify({ type: 'subscribe', event: 'transcript-update' }));
  await until(() => subscribed, 'the subscription', 10);

  await call('start_recording_with_devices_and_meeting', {
    micDeviceName: null,
    systemDeviceName: null,
    meetingName: 'Latency',
    isPrivate: true,
    folderId: null,
  });
  // The first sentence also loads the model and warms the engine: it is not counted.
  const times = [];
  for (let round = 0; round <= rounds; ++round) {
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const arrived = new Promise((resolve) => (waiting = resolve));
    const ended = await play(speech);
    const at = await Promise.race([
      arrived,
      new Promise((resolve) => setTimeout(() => resolve(null), 20000)),
    ]);
    waiting = null;
    if (at === null) throw new Error(`round ${round}: no transcript-update of the sentence`);
    const ms = at - ended;
    if (round > 0) times.push(ms);
    console.log(`${round === 0 ? 'warm-up' : `round ${round}`}: ${ms.toFixed(0)} ms`);
  }
  await call('stop_recording', { args: { save_path: '' } });
  console.log(
    `model ${modelName} (sentence model): end of speech to its transcript-update, ` +
      `median ${median(times).toFixed(0)} ms, largest ${Math.max(...times).toFixed(0)} ms ` +
      `(target ${TARGET_MS} ms)`,
  );
} finally {
  events?.close();
  if (app) await app.stop();
  rmSync(home, { recursive: true, force: true });
}
