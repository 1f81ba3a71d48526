import { describe, expect, it } from 'vitest';
import { ErrorNoticeThrottle } from './errorNotices';
import { startFailureNotice } from './startFailure';

describe('start failure notices', () => {
  it.each([
    [
      'Failed to load speech recognition model. Please check…',
      'Speech model not ready',
      'recording_blocked_model_load_failed',
    ],
    ['Parakeet model missing', null, 'recording_blocked_stale_parakeet_cache'],
    ['No transcription models are available', null, 'recording_blocked_stale_parakeet_cache'],
    ['Recording already in progress', 'Recording stuck', 'recording_blocked_stale_state'],
    [
      'A recording session is still active. Please wait…',
      'Recording stuck',
      'recording_blocked_stale_state',
    ],
    ['No default microphone', 'No microphone available', 'recording_blocked_no_microphone'],
    [
      'Could not open MICROPHONE stream',
      'No microphone available',
      'recording_blocked_no_microphone',
    ],
    ['Recording start timed out. The app…', 'Recording not responding', 'recording_start_timeout'],
    ['disk full', 'Could not start recording', 'start_recording_error'],
  ])('%s', (message, title, click) => {
    const notice = startFailureNotice(message);
    expect(notice.click).toBe(click);
    if (title === null) expect(notice.kind).toBe('engine');
    else expect(notice).toMatchObject({ kind: 'notice', title });
  });

  it('names the sound server, not another system, for a missing microphone', () => {
    const notice = startFailureNotice('No microphone device available');
    expect(notice.kind === 'notice' && notice.description).toMatch(/sound server/);
    expect(notice.kind === 'notice' && notice.description).not.toMatch(/Privacy & Security/);
  });

  it('cuts a long message and explains an empty one', () => {
    const long = startFailureNotice('x'.repeat(300));
    expect(long.kind === 'notice' && long.description).toBe(
      `${'x'.repeat(200)}\n\nIf this keeps happening, send this message to support.`,
    );
    const empty = startFailureNotice('');
    expect(empty.kind === 'notice' && empty.description).toBe(
      'Something went wrong. Please try again or restart the app.',
    );
  });
});

describe('transcription error notices', () => {
  it('shows each kind at most every 30 s with its fallback text', () => {
    let now = 0;
    const throttle = new ErrorNoticeThrottle(() => now);
    expect(
      throttle.notice('transcription-error', { error: 'e', userMessage: 'Friendly' })?.text,
    ).toBe('Friendly');
    expect(throttle.notice('transcription-error', { error: 'e' })).toBeNull();
    expect(throttle.notice('recording-warning', null)?.text).toBe(
      'Audio issue detected — recording continues',
    );
    now = 30_000;
    expect(throttle.notice('transcription-error', {})?.text).toBe('Transcription failed');
  });
});
