// Applying notes the assistant suggested, on the meeting page.

export const APPLY_UNDO_MS = 60_000;

export interface AppliedSummary {
  markdown: string;
  summary_json?: unknown[];
  generated_at: string;
}

export interface ApplyNotesDeps {
  // Stores the meeting's current stored summary as an undo revision.
  snapshot: (meetingId: string) => Promise<void>;
  // The notes editor's conversion; may throw.
  parseMarkdown: (markdown: string) => unknown[] | Promise<unknown[]>;
  save: (meetingId: string, summary: AppliedSummary) => Promise<unknown>;
  // Shows the saved summary in the page and tells it the meeting changed.
  show: (summary: AppliedSummary) => void | Promise<void>;
  // Opens the page's one-minute undo (restores the revision stored first).
  openUndo: (meetingId: string, deadline: number) => void;
  now: () => number;
}

// Snapshot, save, show, undo. Only the save can fail the apply: without a snapshot the undo
// has nothing of this apply to restore, and without blocks the notes are kept as markdown.
export async function applyNotes(
  deps: ApplyNotesDeps,
  meetingId: string,
  markdown: string,
): Promise<void> {
  try {
    await deps.snapshot(meetingId);
  } catch (error) {
    console.warn('⚠️ Could not save undo snapshot:', error);
  }
  const summary: AppliedSummary = { markdown, generated_at: new Date(deps.now()).toISOString() };
  try {
    summary.summary_json = await deps.parseMarkdown(markdown);
  } catch (error) {
    console.warn('⚠️ Could not parse markdown to blocks, saving as markdown-only:', error);
  }
  await deps.save(meetingId, summary);
  await deps.show(summary);
  deps.openUndo(meetingId, deps.now() + APPLY_UNDO_MS);
}
