import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  CLEANING_OFF,
  type CleaningSettings,
  MODEL_LOAD_FAILED,
  RecordingOrchestrator,
  START_IN_FLIGHT,
  START_TIMED_OUT,
  type AutoPauseHooks,
  type OrchestratorDeps,
} from './orchestrator';
import { AutoPauseController } from '../auto-pause/autoPause';
import { normalizeLanguage } from '../../../services/cloudLanguages';
import { decideRoute } from './route';
import { createRecordingService } from '../api';
import type { RecordingState } from '../state';

type Handler = (args: Record<string, unknown>) => unknown;

// A native side in memory: each command answers from `handlers` (a missing one rejects), and
// every call is recorded.
function fakeBridge(handlers: Record<string, Handler>) {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const invoke = (command: string, args: Record<string, unknown> = {}) => {
    calls.push({ command, args });
    const handler = handlers[command];
    if (!handler) return Promise.reject(`unknown command ${command}`);
    try {
      return Promise.resolve(handler(args));
    } catch (error) {
      return Promise.reject(error);
    }
  };
  const named = (command: string) => calls.filter((call) => call.command === command);
  return { invoke, calls, named };
}

const quietAutoPause = (): AutoPauseHooks => ({
  onTranscriptUpdate: () => {},
  onMeetingAudioEnded: () => {},
  onMeetingAudioResumed: () => {},
  onRecordingPaused: () => {},
  onRecordingResumed: () => {},
  startMonitoring: () => {},
  stopMonitoring: () => {},
  syncPausedState: async () => ({ synced: false, shouldStop: false }),
  isEnabled: () => false,
});

function setup(handlers: Record<string, Handler>, overrides: Partial<OrchestratorDeps> = {}) {
  const bridge = fakeBridge({
    set_local_recording: () => null,
    set_cloud_transcription_flag: () => null,
    parakeet_init: () => null,
    parakeet_is_model_loaded: () => true,
    get_recording_state_extended: () => ({ is_recording: false }),
    get_auto_pause_settings: () => ({}),
    stop_cloud_streaming: () => null,
    set_paused_state: () => null,
    set_meeting_transcription_mode: () => null,
    get_transcription_status: () => ({ is_processing: false, chunks_in_queue: 0 }),
    ...handlers,
  });
  const states: RecordingState[] = [];
  const notices: string[] = [];
  const local: { name: string; payload: unknown }[] = [];
  const deps: OrchestratorDeps = {
    service: createRecordingService(bridge.invoke),
    publish: (state) => states.push(state),
    isSignedIn: () => false,
    isOnline: () => true,
    checkHealth: async () => true,
    readLanguage: async () => 'en',
    readProvider: async () => 'parakeet',
    readCleaning: async () => CLEANING_OFF,
    cloudStreamConfig: async () => null,
    recordRoute: () => {},
    countFallback: () => {},
    notify: (notice) => notices.push(notice.title),
    emitLocal: (name, payload) => local.push({ name, payload }),
    pushMeeting: () => {},
    setDurations: () => {},
    createAutoPause: quietAutoPause,
    now: () => Date.now(),
    random: Math.random,
    log: { info: () => {}, warn: () => {}, error: () => {} },
    ...overrides,
  };
  const orchestrator = new RecordingOrchestrator(deps);
  return { orchestrator, bridge, states, notices, local };
}

const update = (meetingId: string, text: string) => ({
  meeting_id: meetingId,
  text,
  timestamp: '10:00:00',
  confidence: 0.9,
  audio_start_time: 1,
  audio_end_time: 2,
  is_partial: false,
});

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('route decision', () => {
  const base = {
    forceCloud: false,
    isPrivate: false,
    isSignedIn: true,
    isOnline: true,
    cloudReachable: true,
    language: 'en',
  };
  it.each([
    [{ forceCloud: true, isPrivate: true }, 'cloud', 'force cloud mode (dev override)'],
    [{ isPrivate: true, isSignedIn: false }, 'local', 'meeting is private'],
    [{ isSignedIn: false, isOnline: false }, 'local', 'not authenticated'],
    [{ isOnline: false }, 'local', 'offline'],
    [{ cloudReachable: false }, 'local', 'cloud unreachable'],
    [{ language: 'pt-BR' }, 'cloud', 'ok'],
    [{ language: 'auto' }, 'cloud', 'ok'],
    [{ language: '' }, 'cloud', 'ok'],
    [{ language: 'pl' }, 'local', 'language "pl" not supported by cloud'],
  ])('%o gives %s', (change, route, reason) => {
    expect(decideRoute({ ...base, ...change })).toEqual({ route, reason });
  });
  it('normalises languages', () => {
    expect(normalizeLanguage('ZH-Hant')).toBe('zh');
    expect(normalizeLanguage('auto-translate')).toBe('en');
  });
});

describe('recording start', () => {
  it('refuses a second start while the first is under way', async () => {
    let answer: (value: unknown) => void = () => {};
    const { orchestrator, bridge } = setup({
      start_recording_with_devices_and_meeting: () =>
        new Promise((resolve) => {
          answer = resolve;
        }),
    });
    const first = orchestrator.startRecording({ meetingName: 'Standup' });
    await expect(orchestrator.startRecording()).rejects.toThrow(START_IN_FLIGHT);
    await vi.advanceTimersByTimeAsync(0);
    answer({ meeting_id: 'm1', meeting_title: 'Standup' });
    await expect(first).resolves.toBe('m1');
    expect(bridge.named('start_recording_with_devices_and_meeting')).toHaveLength(1);
    expect(bridge.named('start_recording_with_devices_and_meeting')[0]?.args).toEqual({
      micDeviceName: null,
      systemDeviceName: null,
      meetingName: 'Standup',
      isPrivate: false,
      folderId: null,
    });
    const state = orchestrator.current();
    expect(state.activeRecordingMeetingId).toBe('m1');
    expect(state.meetingStatusById['m1']).toBe('recording');
    expect(state.transcriptionMode).toBe('local');
    orchestrator.dispose();
  });

  it('gives up after 30 s and goes back to idle', async () => {
    const { orchestrator, bridge } = setup({
      start_recording_with_devices_and_meeting: () => new Promise(() => {}),
    });
    const start = orchestrator.startRecording();
    const outcome = expect(start).rejects.toThrow(START_TIMED_OUT);
    await vi.advanceTimersByTimeAsync(30_000);
    await outcome;
    const state = orchestrator.current();
    expect(state.isRecording).toBe(false);
    expect(state.isStarting).toBe(false);
    expect(bridge.named('set_cloud_transcription_flag').at(-1)?.args).toEqual({ active: false });
    orchestrator.dispose();
  });

  it('fails with the settings hint when the local model cannot load', async () => {
    const { orchestrator, bridge, states } = setup({
      parakeet_is_model_loaded: () => false,
      parakeet_validate_model_ready: () => {
        throw 'No Parakeet model downloaded';
      },
    });
    await expect(orchestrator.startRecording()).rejects.toThrow(MODEL_LOAD_FAILED);
    expect(states.some((s) => s.isPreparingModel)).toBe(true);
    expect(orchestrator.current().isPreparingModel).toBe(false);
    expect(bridge.named('start_recording_with_devices_and_meeting')).toHaveLength(0);
    orchestrator.dispose();
  });

  it.each([
    [
      'en',
      'parakeet',
      ['parakeet_init', 'parakeet_is_model_loaded', 'parakeet_validate_model_ready'],
    ],
    [
      'en',
      'localWhisper',
      ['whisper_init', 'whisper_is_model_loaded', 'whisper_validate_model_ready'],
    ],
    ['ja', 'localWhisper', ['kotoba_is_model_loaded', 'kotoba_load_model']],
    ['ko', 'parakeet', ['korean_is_model_loaded', 'korean_load_model']],
  ])(
    'language %s with %s readies its own engine before the start',
    async (language, provider, expected) => {
      const engineCalls = /^(parakeet|whisper|kotoba|korean)_/;
      const handlers: Record<string, Handler> = {
        start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
      };
      for (const command of expected)
        handlers[command] = command.endsWith('_loaded') ? () => false : () => null;
      const { orchestrator, bridge } = setup(handlers, {
        readLanguage: async () => language,
        readProvider: async () => provider,
      });
      await orchestrator.startRecording();
      expect(bridge.calls.map((c) => c.command).filter((c) => engineCalls.test(c))).toEqual(
        expected,
      );
      expect(bridge.named('start_recording_with_devices_and_meeting')).toHaveLength(1);
      orchestrator.dispose();
    },
  );

  it('records offline meetings as private and local', async () => {
    const { orchestrator, bridge } = setup(
      { start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }) },
      { isOnline: () => false, isSignedIn: () => true },
    );
    await orchestrator.startRecording();
    expect(bridge.named('start_recording_with_devices_and_meeting')[0]?.args['isPrivate']).toBe(
      true,
    );
    expect(bridge.named('set_local_recording')[0]?.args).toEqual({ active: true });
    orchestrator.dispose();
  });
});

describe('recording stop', () => {
  async function recording(handlers: Record<string, Handler>) {
    const setupResult = setup({
      start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
      ...handlers,
    });
    await setupResult.orchestrator.startRecording();
    return setupResult;
  }

  it('is confirmed by the state query when the stop call times out', async () => {
    const { orchestrator } = await recording({
      stop_recording: () => new Promise(() => {}),
      get_recording_state: () => ({ is_recording: false }),
    });
    const stop = orchestrator.stopRecording();
    expect(orchestrator.current().isStopping).toBe(true);
    await vi.advanceTimersByTimeAsync(30_000);
    await stop;
    const state = orchestrator.current();
    expect(state.isStopping).toBe(false);
    expect(state.isRecording).toBe(false);
    expect(state.activeRecordingMeetingId).toBeNull();
    orchestrator.dispose();
  });

  // A slow model: the native stop takes 41 s (50 s here), reporting its progress all along.
  it('waits for a slow stop that keeps reporting progress, and shows its stages', async () => {
    let stopAnswer: (value: unknown) => void = () => {};
    let nativeRecording = true;
    const { orchestrator, bridge } = await recording({
      stop_recording: () =>
        new Promise((resolve) => {
          stopAnswer = resolve;
        }),
      get_recording_state: () => ({ is_recording: nativeRecording, meeting_id: 'm1' }),
    });
    const stop = orchestrator.stopRecording();
    let settled = false;
    void stop.then(
      () => (settled = true),
      () => (settled = true),
    );
    orchestrator.handleEvent('recording-shutdown-progress', {
      meeting_id: 'm1',
      stage: 'processing_transcripts',
      progress: 40,
    });
    for (let tick = 1; tick <= 100; tick += 1) {
      await vi.advanceTimersByTimeAsync(500);
      orchestrator.handleEvent('recording-shutdown-progress', {
        meeting_id: 'm1',
        stage: 'processing_transcripts',
        progress: 40,
        detailed: true,
        elapsed_seconds: Math.floor(tick / 2),
      });
    }
    expect(settled).toBe(false);
    expect(orchestrator.current().stopProgressById['m1']).toEqual({
      stage: 'processing_transcripts',
      progress: 40,
      elapsedSeconds: 50,
    });
    expect(orchestrator.current().activeRecordingMeetingId).toBeNull();
    orchestrator.handleEvent('recording-shutdown-progress', {
      meeting_id: 'm1',
      stage: 'finalizing',
      progress: 90,
    });
    expect(orchestrator.current().stopProgressById['m1']?.stage).toBe('finalizing');
    nativeRecording = false;
    stopAnswer(null);
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    expect(bridge.named('stop_recording')).toHaveLength(1);
    const state = orchestrator.current();
    expect(state.isRecording).toBe(false);
    expect(state.activeRecordingMeetingId).toBeNull();
    orchestrator.dispose();
  });

  it('gives a stop up after 30 s without progress', async () => {
    const { orchestrator } = await recording({
      stop_recording: () => new Promise(() => {}),
      get_recording_state: () => ({ is_recording: true, meeting_id: 'm1' }),
    });
    const stop = orchestrator.stopRecording();
    const outcome = expect(stop).rejects.toThrow('Backend still shows recording after stop');
    orchestrator.handleEvent('recording-shutdown-progress', {
      meeting_id: 'm1',
      stage: 'stopping_audio',
      progress: 20,
    });
    await vi.advanceTimersByTimeAsync(29_000);
    expect(orchestrator.current().isStopping).toBe(true);
    await vi.advanceTimersByTimeAsync(4_000);
    await outcome;
    expect(orchestrator.current().activeRecordingMeetingId).toBe('m1');
    expect(orchestrator.current().stopProgressById['m1']).toBeUndefined();
    orchestrator.dispose();
  });

  it('fails when native code still records the meeting', async () => {
    const { orchestrator } = await recording({
      stop_recording: () => null,
      get_recording_state: () => ({ is_recording: true, meeting_id: 'm1' }),
    });
    const stop = orchestrator.stopRecording();
    const outcome = expect(stop).rejects.toThrow('Backend still shows recording after stop');
    await vi.advanceTimersByTimeAsync(5_000);
    await outcome;
    expect(orchestrator.current().activeRecordingMeetingId).toBe('m1');
    orchestrator.dispose();
  });

  it('keeps a new recording started after processing_transcripts', async () => {
    let stopAnswer: (value: unknown) => void = () => {};
    let nativeMeeting = 'm1';
    let startCount = 0;
    const { orchestrator, bridge } = setup({
      start_recording_with_devices_and_meeting: () => {
        startCount += 1;
        return { meeting_id: `m${startCount}` };
      },
      stop_recording: () =>
        new Promise((resolve) => {
          stopAnswer = resolve;
        }),
      get_recording_state: () => ({ is_recording: true, meeting_id: nativeMeeting }),
      get_transcript_history: () => [],
      api_save_transcript: () => null,
    });
    await orchestrator.startRecording();
    const stop = orchestrator.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    orchestrator.handleEvent('recording-shutdown-progress', {
      meeting_id: 'm1',
      stage: 'processing_transcripts',
    });
    expect(orchestrator.current().meetingStatusById['m1']).toBe('processing');
    await orchestrator.startRecording();
    nativeMeeting = 'm2';
    stopAnswer(null);
    await vi.advanceTimersByTimeAsync(0);
    await stop;
    orchestrator.handleEvent('recording-stopped', { meeting_id: 'm1', folder_path: null });
    await vi.advanceTimersByTimeAsync(3_000);
    const state = orchestrator.current();
    expect(state.activeRecordingMeetingId).toBe('m2');
    expect(state.isRecording).toBe(true);
    expect(state.isActive).toBe(true);
    expect(state.meetingStatusById['m2']).toBe('recording');
    expect(state.meetingStatusById['m1']).toBe('complete');
    expect(bridge.named('api_save_transcript')[0]?.args['meetingId']).toBe('m1');
    orchestrator.dispose();
  });
});

describe('save after stop', () => {
  async function stoppedWith(
    handlers: Record<string, Handler>,
    segments: string[],
    savedDuringRecording: boolean,
    stopped: Record<string, unknown> = {},
  ) {
    const result = setup({
      start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
      stop_recording: () => null,
      get_recording_state: () => ({ is_recording: false }),
      api_save_transcript: () => null,
      pause_recording: () => null,
      finalize_orphaned_meeting: () => null,
      get_transcript_history: () => [],
      ...handlers,
    });
    const { orchestrator } = result;
    await orchestrator.startRecording();
    orchestrator.handleEvent('recording-started', { meeting_id: 'm1', meeting_title: 'M' });
    for (const text of segments) orchestrator.handleEvent('transcript-update', update('m1', text));
    if (savedDuringRecording) await orchestrator.pauseRecording();
    const stop = orchestrator.stopRecording();
    await vi.advanceTimersByTimeAsync(0);
    orchestrator.handleEvent('recording-shutdown-progress', {
      meeting_id: 'm1',
      stage: 'complete',
      progress: 100,
    });
    orchestrator.handleEvent('recording-stopped', {
      meeting_id: 'm1',
      folder_path: '/rec/M_2026',
      meeting_name: 'M',
      ...stopped,
    });
    await stop;
    await vi.advanceTimersByTimeAsync(3_000);
    return result;
  }

  it('stores the unsaved segments and hands the meeting on (5)', async () => {
    const { orchestrator, bridge, local } = await stoppedWith(
      {},
      ['hello there', 'and more'],
      false,
    );
    const saves = bridge.named('api_save_transcript');
    expect(saves).toHaveLength(1);
    expect(saves[0]?.args).toMatchObject({ meetingId: 'm1', skipSummary: false, finalize: false });
    const stored = saves[0]?.args['transcripts'] as { sequence_id: number; text: string }[];
    expect(stored.map((s) => [s.sequence_id, s.text])).toEqual([
      [0, 'hello there'],
      [1, 'and more'],
    ]);
    expect(orchestrator.current().meetingStatusById['m1']).toBe('processing');
    expect(local).toEqual([{ name: 'meeting-transcripts-saved', payload: { meeting_id: 'm1' } }]);
    orchestrator.dispose();
  });

  it('finalises a meeting whose segments were all stored already (6)', async () => {
    const { orchestrator, bridge } = await stoppedWith({}, ['hello there'], true);
    expect(bridge.named('api_save_transcript')).toHaveLength(1); // the pause's save
    expect(bridge.named('finalize_orphaned_meeting')[0]?.args).toEqual({ meetingId: 'm1' });
    expect(orchestrator.current().meetingStatusById['m1']).toBe('processing');
    orchestrator.dispose();
  });

  it('stores an empty finished meeting when nothing was said (7)', async () => {
    const { orchestrator, bridge } = await stoppedWith(
      { read_audio_file: () => [...new TextEncoder().encode('{"segments":[]}')] },
      [],
      false,
      { transcribed_chunks: 0, rejected_chunks: 4, rejection_reason: 'low_confidence' },
    );
    expect(bridge.named('api_save_transcript')[0]?.args).toMatchObject({
      transcripts: [],
      skipSummary: true,
      finalize: true,
    });
    const state = orchestrator.current();
    expect(state.meetingStatusById['m1']).toBe('complete');
    // The page tells why there is no transcript; the stop's progress has ended.
    expect(state.transcriptionOutcomeById['m1']).toEqual({
      transcribedChunks: 0,
      rejectedChunks: 4,
      rejectionReason: 'low_confidence',
    });
    expect(state.stopProgressById['m1']).toBeUndefined();
    orchestrator.dispose();
  });

  it('reads the folder transcript after a reload, never storing it empty', async () => {
    const file = JSON.stringify({
      version: '1.0',
      segments: [
        { id: 'seg_0', text: 'from the file', audio_start_time: 65, display_time: '' },
        { id: 'seg_1', text: '  ', audio_start_time: 70 },
      ],
    });
    // A reload lost the live list: the holder never saw the segments.
    const { orchestrator, bridge } = await stoppedWith(
      {
        read_audio_file: (args) => {
          expect(args['filePath']).toBe('/rec/M_2026/transcripts.json');
          return [...new TextEncoder().encode(file)];
        },
      },
      [],
      false,
    );
    const stored = bridge.named('api_save_transcript')[0]?.args['transcripts'] as {
      text: string;
      timestamp: string;
    }[];
    expect(stored).toEqual([
      expect.objectContaining({ text: 'from the file', timestamp: '00:01:05' }),
    ]);
    expect(bridge.named('get_transcript_history')).toHaveLength(0);
    orchestrator.dispose();

    const unreadable = await stoppedWith(
      {
        read_audio_file: () => {
          throw 'Audio file path outside allowed directory';
        },
      },
      [],
      false,
    );
    expect(unreadable.bridge.named('api_save_transcript')).toHaveLength(0);
    expect(unreadable.orchestrator.current().meetingStatusById['m1']).toBe('error');
    unreadable.orchestrator.dispose();
  });
});

describe('live cleaning', () => {
  it('maps each answer to its segment position and updates stored ones', async () => {
    const { orchestrator, bridge } = setup(
      {
        start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
        api_save_transcript: () => null,
        pause_recording: () => null,
        api_update_transcript_cleaned_text: () => true,
        api_clean_transcript_batch: () => [
          { index: 2, cleaned_text: 'Third, cleaned.' },
          { index: 1, cleaned_text: 'second' },
          { index: 0, cleaned_text: 'First, cleaned.' },
        ],
      },
      { readCleaning: async () => ({ ...CLEANING_OFF, enabled: true, batchSize: 3 }) },
    );
    await orchestrator.refreshCleaning();
    await orchestrator.startRecording();
    orchestrator.handleEvent('transcript-update', update('m1', 'um first'));
    orchestrator.handleEvent('transcript-update', update('m1', 'second'));
    await orchestrator.pauseRecording(); // stores positions 0 and 1
    orchestrator.handleEvent('transcript-update', update('m1', 'third uh'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.named('api_clean_transcript_batch')[0]?.args['request']).toMatchObject({
      segments: [
        { index: 0, text: 'um first' },
        { index: 1, text: 'second' },
        { index: 2, text: 'third uh' },
      ],
    });
    const list = orchestrator.current().liveTranscriptsByMeetingId['m1'] ?? [];
    expect(list.map((s) => s.cleanedText)).toEqual([
      'First, cleaned.',
      undefined,
      'Third, cleaned.',
    ]);
    expect(bridge.named('api_update_transcript_cleaned_text').map((c) => c.args)).toEqual([
      { meetingId: 'm1', sequenceId: 0, cleanedText: 'First, cleaned.' },
    ]);
    orchestrator.dispose();
  });

  it('sends a short batch after its time-out and keeps the raw text on failure', async () => {
    const { orchestrator, bridge } = setup(
      {
        start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
        api_clean_transcript_batch: () => {
          throw 'model busy';
        },
      },
      { readCleaning: async () => ({ ...CLEANING_OFF, enabled: true }) },
    );
    await orchestrator.refreshCleaning();
    await orchestrator.startRecording();
    orchestrator.handleEvent('transcript-update', update('m1', 'only one'));
    await vi.advanceTimersByTimeAsync(14_000);
    expect(bridge.named('api_clean_transcript_batch')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(bridge.named('api_clean_transcript_batch')).toHaveLength(1);
    expect(
      orchestrator.current().liveTranscriptsByMeetingId['m1']?.[0]?.cleanedText,
    ).toBeUndefined();
    orchestrator.dispose();
  });

  it('keeps the settings it read when a later read fails, and sends empty texts as null', async () => {
    const reads: Array<() => Promise<CleaningSettings>> = [
      async () => ({ ...CLEANING_OFF, enabled: true, batchSize: 1 }),
      async () => {
        throw 'database is locked';
      },
    ];
    const { orchestrator, bridge } = setup(
      {
        start_recording_with_devices_and_meeting: () => ({ meeting_id: 'm1' }),
        api_clean_transcript_batch: () => [],
      },
      { readCleaning: () => reads.shift()!() },
    );
    await orchestrator.refreshCleaning();
    await orchestrator.refreshCleaning();
    await orchestrator.startRecording();
    orchestrator.handleEvent('transcript-update', update('m1', 'only one'));
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.named('api_clean_transcript_batch')[0]?.args['request']).toEqual({
      segments: [{ index: 0, text: 'only one' }],
      dictionary: [],
      prior_context: null,
      model_name: null,
      system_prompt: null,
      language: null,
    });
    orchestrator.dispose();
  });
});

describe('rehydration', () => {
  it('shows a running recording again with its transcript', async () => {
    const { orchestrator } = setup({
      get_recording_state_extended: () => ({
        is_recording: true,
        is_paused: false,
        meeting_id: 'm9',
        meeting_title: 'Planning',
      }),
      get_transcript_history: () => [
        { text: 'earlier words', audio_start_time: 3 },
        { text: '', audio_start_time: 4 },
      ],
    });
    await orchestrator.rehydrate();
    const state = orchestrator.current();
    expect(state.activeRecordingMeetingId).toBe('m9');
    expect(state.activeRecordingMeetingTitle).toBe('Planning');
    expect(state.liveTranscriptsByMeetingId['m9']?.map((s) => [s.text, s.timestamp])).toEqual([
      ['earlier words', '00:00:03'],
    ]);
    expect(state.liveTranscriptsByMeetingId['m9']?.[0]?.id).toMatch(
      /^rehydrated-\d+-0-[0-9a-z]{7}$/,
    );
    orchestrator.dispose();
  });

  it('stops a recording found paused past its paused time-out', async () => {
    vi.setSystemTime(new Date('2026-03-02T10:40:00Z'));
    let stopping = false;
    const { orchestrator, bridge } = setup(
      {
        get_recording_state_extended: () => ({
          is_recording: true,
          is_paused: true,
          meeting_id: 'm9',
        }),
        get_transcript_history: () => [],
        get_auto_pause_settings: () => ({ enabled: true, paused_timeout_minutes: 30 }),
        stop_recording: () => {
          stopping = true;
          return null;
        },
        get_recording_state: () => ({ is_recording: !stopping }),
      },
      {
        createAutoPause: (settings) =>
          new AutoPauseController(
            settings,
            {
              showBanner: () => {},
              hideBanner: () => {},
              tick: () => {},
              pause: async () => {},
              stop: () => {},
              resume: async () => {},
            },
            {
              now: () => Date.now(),
              secondsSinceLastSpeech: async () => null,
              emitWarning: () => {},
              showNotification: async () => {},
              getPausedState: async () => ({
                meeting_id: 'm9',
                paused_at: new Date('2026-03-02T10:00:00Z').getTime(),
              }),
              log: { info: () => {}, warn: () => {} },
            },
          ),
      },
    );
    await orchestrator.rehydrate();
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.named('stop_recording')).toHaveLength(1);
    expect(orchestrator.current().isRecording).toBe(false);
    orchestrator.dispose();
  });
});
