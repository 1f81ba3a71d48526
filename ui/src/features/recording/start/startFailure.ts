// What the record button shows for a failed start: the first case whose text the message
// contains wins.
export type StartFailure =
  | { kind: 'notice'; title: string; description: string; durationMs: number; click: string }
  | { kind: 'engine'; click: string };

export function startFailureNotice(message: string): StartFailure {
  const has = (text: string) => message.includes(text);
  if (has('Failed to load speech recognition model'))
    return {
      kind: 'notice',
      title: 'Speech model not ready',
      description:
        'Could not load the speech recognition model. Check Settings → Speech Recognition.',
      durationMs: 8_000,
      click: 'recording_blocked_model_load_failed',
    };
  if (has('Parakeet') || has('transcription'))
    return { kind: 'engine', click: 'recording_blocked_stale_parakeet_cache' };
  if (has('already in progress') || has('still active'))
    return {
      kind: 'notice',
      title: 'Recording stuck',
      description:
        "A previous session didn't close properly. Open Settings → Diagnostics to reset.",
      durationMs: 8_000,
      click: 'recording_blocked_stale_state',
    };
  if (
    has('No microphone device available') ||
    has('No default microphone') ||
    /microphone/i.test(message)
  )
    return {
      kind: 'notice',
      title: 'No microphone available',
      description:
        'Murnavel could not open a microphone. Check that one is connected and chosen in the sound settings, and that the sound server (PulseAudio or PipeWire) is running.',
      durationMs: 12_000,
      click: 'recording_blocked_no_microphone',
    };
  if (has('timed out'))
    return {
      kind: 'notice',
      title: 'Recording not responding',
      description: 'The app seems stuck. Please restart Murnavel.',
      durationMs: 8_000,
      click: 'recording_start_timeout',
    };
  return {
    kind: 'notice',
    title: 'Could not start recording',
    description: message
      ? `${message.slice(0, 200)}\n\nIf this keeps happening, send this message to support.`
      : 'Something went wrong. Please try again or restart the app.',
    durationMs: 12_000,
    click: 'start_recording_error',
  };
}
