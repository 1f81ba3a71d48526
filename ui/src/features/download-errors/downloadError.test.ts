import { describe, expect, it } from 'vitest';
import { createI18n } from '../../session/i18n';
import {
  describeDownloadFailure,
  downloadErrorMessage,
  parseDownloadError,
  type DownloadFailure,
} from './downloadError';

const i18n = createI18n({
  storedLanguage: () => 'en',
  storeLanguage: () => {},
  browserLanguage: () => 'en',
  setDocumentLanguage: () => {},
});
const t = i18n.t.bind(i18n);

const GGUF =
  'https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf';
const EMBEDDING =
  'Failed to generate embeddings: Embedding model not available: Embedding model is not ready. ' +
  'Please wait a moment and try again. (API request failed: Download failed: ';

// The texts the engines and their commands send, as the interface receives them.
const CASES: [string, string, DownloadFailure | null][] = [
  // Whisper (the command's prefix and the event's bare text)
  [
    'whisper offline',
    'Failed to download model: Failed to start download: no connection to huggingface.co',
    { kind: 'offline', host: 'huggingface.co' },
  ],
  [
    'whisper 404',
    'Download failed with status: 404 Not Found',
    { kind: 'status', status: 404, statusText: '404 Not Found' },
  ],
  ['whisper digest', 'Checksum mismatch for tiny: expected aa, got bb', { kind: 'digest' }],
  ['whisper full disk', 'Failed to write chunk to file: not enough disk space', { kind: 'disk' }],
  [
    'whisper not a model',
    'Downloaded file is not a valid model: missing GGML/GGUF magic number',
    { kind: 'invalid' },
  ],
  [
    'whisper refused address',
    'Failed to start download: plain http is refused for this address; https is required',
    { kind: 'address' },
  ],
  ['cancelled', 'Failed to download model: Download cancelled by user', { kind: 'cancelled' }],
  ['already running', 'Download already in progress for model: small', { kind: 'busy' }],
  // Parakeet
  [
    'parakeet offline',
    'Failed to download Parakeet model: Failed to start download for encoder-model.int8.onnx: ' +
      'no connection to huggingface.co',
    { kind: 'offline', file: 'encoder-model.int8.onnx', host: 'huggingface.co' },
  ],
  [
    'parakeet status',
    'Download failed for vocab.txt with status: 503 Service Unavailable',
    { kind: 'status', file: 'vocab.txt', status: 503, statusText: '503 Service Unavailable' },
  ],
  [
    'parakeet digest',
    'Checksum mismatch for nemo128.onnx: expected aa, got bb',
    { kind: 'digest', file: 'nemo128.onnx' },
  ],
  [
    'parakeet short',
    'Download incomplete for encoder-model.int8.onnx: expected 652183999 bytes, got 4000',
    { kind: 'interrupted', file: 'encoder-model.int8.onnx' },
  ],
  [
    'parakeet broken off',
    'Failed to read chunk: the connection to cas-bridge.xethub.hf.co broke off',
    { kind: 'interrupted' },
  ],
  [
    'parakeet tls',
    'Failed to start download for nemo128.onnx: no secure connection to huggingface.co',
    { kind: 'insecure', file: 'nemo128.onnx', host: 'huggingface.co' },
  ],
  [
    'parakeet silent server',
    'Failed to start download for vocab.txt: no data from the server for 60000 ms',
    { kind: 'offline', file: 'vocab.txt' },
  ],
  // Language packs
  [
    'pack disk space',
    'Failed to download korean model: Insufficient disk space. Need 1608 MB, only 512 MB available.',
    { kind: 'disk', needMb: 1608, availableMb: 512 },
  ],
  [
    'pack no answer',
    'Download request failed: no answer from huggingface.co',
    { kind: 'offline', host: 'huggingface.co' },
  ],
  ['pack digest', 'SHA256 verification failed. Expected aa, got bb', { kind: 'digest' }],
  [
    'pack status',
    'Download failed with HTTP status: 403 Forbidden',
    { kind: 'status', status: 403, statusText: '403 Forbidden' },
  ],
  // The local language model
  [
    'gguf 404',
    `Download failed with HTTP 404 Not Found for ${GGUF}`,
    {
      kind: 'status',
      file: 'qwen2.5-3b-instruct-q4_k_m.gguf',
      host: 'huggingface.co',
      status: 404,
      statusText: '404 Not Found',
    },
  ],
  [
    'gguf digest',
    `SHA256 mismatch for ${GGUF}: expected aa, got bb`,
    { kind: 'digest', file: 'qwen2.5-3b-instruct-q4_k_m.gguf', host: 'huggingface.co' },
  ],
  [
    'gguf short',
    `Size mismatch for ${GGUF}: expected 10 bytes, got 5`,
    { kind: 'interrupted', file: 'qwen2.5-3b-instruct-q4_k_m.gguf', host: 'huggingface.co' },
  ],
  // The embedding model, deep inside the indexing error
  [
    'embedding 404',
    `${EMBEDDING}HTTP status 404)`,
    { kind: 'status', status: 404, statusText: '404' },
  ],
  [
    'embedding offline',
    `${EMBEDDING}no connection to huggingface.co)`,
    { kind: 'offline', host: 'huggingface.co' },
  ],
  // Not download failures
  ['a load failure', 'Tessalune engine load failed: bad magic', null],
  ['a bare status', 'HTTP 503', null],
];

describe('parseDownloadError', () => {
  it.each(CASES)('%s', (_name, text, expected) => {
    expect(parseDownloadError(text)).toEqual(expected);
  });
});

describe('describeDownloadFailure', () => {
  it('names the file, the host or status, and what to try', () => {
    expect(
      describeDownloadFailure({ kind: 'offline', file: 'vocab.txt', host: 'huggingface.co' }, t),
    ).toEqual({
      summary: "Couldn't reach huggingface.co to download vocab.txt.",
      advice: 'Check your internet connection, then try again.',
    });
    expect(
      describeDownloadFailure(
        { kind: 'status', status: 404, statusText: '404 Not Found' },
        t,
        'the Lightning model',
      ).summary,
    ).toBe("The model server doesn't have the Lightning model (it answered 404 Not Found).");
    expect(
      describeDownloadFailure({ kind: 'status', status: 502, statusText: '502 Bad Gateway' }, t)
        .advice,
    ).toBe('The server may be busy. Try again in a few minutes.');
    expect(
      describeDownloadFailure({ kind: 'disk', needMb: 1608, availableMb: 512 }, t, 'the pack')
        .summary,
    ).toBe('Not enough disk space for the pack: it needs 1608 MB and only 512 MB are free.');
    expect(describeDownloadFailure({ kind: 'offline' }, t).summary).toBe(
      "Couldn't reach the model server to download the model.",
    );
  });

  it('keeps a text that is no download failure', () => {
    expect(downloadErrorMessage('Tessalune engine load failed: bad magic', t)).toBe(
      'Tessalune engine load failed: bad magic',
    );
    expect(
      downloadErrorMessage('SHA256 verification failed. Expected aa, got bb', t, 'the pack'),
    ).toBe(
      "The download of the pack didn't match its published checksum, so it wasn't kept. " +
        'Try again. If it happens again, the server is sending a different file.',
    );
  });
});
