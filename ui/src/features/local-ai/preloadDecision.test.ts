import { describe, expect, it } from 'vitest';
import { normalizeLanguage } from '../../services/cloudLanguages';
import { decidePreload, preloadLogLine } from './preloadDecision';

describe('normalizeLanguage', () => {
  it.each([
    ['', 'en'],
    ['auto', 'en'],
    ['Auto-Translate', 'en'],
    ['pt-BR', 'pt'],
    ['zh-Hans', 'zh'],
    ['RU', 'ru'],
  ])('%j gives %j', (code, expected) => {
    expect(normalizeLanguage(code)).toBe(expected);
  });
});

describe('decidePreload', () => {
  it.each([
    {
      name: 'signed out',
      inputs: { signedIn: false, online: true, language: 'pt-BR' },
      line: 'transcription: preload local (not authenticated); AI assistant: preload local (not authenticated)',
    },
    {
      name: 'signed in, online, a cloud language with a region',
      inputs: { signedIn: true, online: true, language: 'pt-BR' },
      line: 'transcription: skip (cloud route); AI assistant: skip (cloud AI user)',
    },
    {
      name: 'signed in, online, a language the cloud lacks',
      inputs: { signedIn: true, online: true, language: 'ru' },
      line: 'transcription: preload local (language "ru" not supported by cloud); AI assistant: skip (cloud AI user)',
    },
    {
      name: 'signed in but offline',
      inputs: { signedIn: true, online: false, language: 'en' },
      line: 'transcription: preload local (offline); AI assistant: skip (cloud AI user)',
    },
    {
      name: 'signed out and offline: sign-in is checked first',
      inputs: { signedIn: false, online: false, language: 'ru' },
      line: 'transcription: preload local (not authenticated); AI assistant: preload local (not authenticated)',
    },
    {
      name: 'empty language counts as English',
      inputs: { signedIn: true, online: true, language: '' },
      line: 'transcription: skip (cloud route); AI assistant: skip (cloud AI user)',
    },
  ])('$name', ({ inputs, line }) => {
    expect(preloadLogLine(decidePreload(inputs))).toBe(`[LocalAiPreload] ${line}`);
  });
});
