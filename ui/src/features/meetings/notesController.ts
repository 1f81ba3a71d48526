// The notepad's notes of the open meeting: load, dirty tracking, the 4-second autosave, one save
// at a time and the flushes before generation, navigation and meeting changes. The editor
// component feeds it the editor's blocks; React reads `state` through `subscribe`.
// Thread-safety: the page's event loop only.

import { notesWordCount } from './notesMarkdown';

export const AUTOSAVE_DELAY_MS = 4000;
export const EDITED_EVENT_DELAY_MS = 5000;

export interface StoredNotes {
  exists: boolean;
  content_json: unknown;
  updated_at: string | null;
}

export interface NotesDeps {
  load(meetingId: string): Promise<StoredNotes>;
  save(meetingId: string, blocks: unknown[]): Promise<{ updated_at: string }>;
  track(event: string, properties: Record<string, string>): void;
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface NotesState {
  meetingId: string | null;
  exists: boolean;
  contentJson: unknown[] | null;
  updatedAt: string | null;
  isLoaded: boolean;
  editedSinceLastGeneration: boolean;
  isNotepadReady: boolean;
  dirty: boolean;
}

const EMPTY: NotesState = {
  meetingId: null,
  exists: false,
  contentJson: null,
  updatedAt: null,
  isLoaded: false,
  editedSinceLastGeneration: false,
  isNotepadReady: false,
  dirty: false,
};

function parseBlocks(value: unknown): unknown[] | null {
  let parsed = value;
  if (typeof parsed === 'string') {
    try {
      parsed = JSON.parse(parsed);
    } catch {
      return null;
    }
  }
  return Array.isArray(parsed) && parsed.length > 0 ? parsed : null;
}

export class NotesController {
  private current: NotesState = EMPTY;
  private blocks: unknown[] | null = null;
  private userInput = false;
  private saving: Promise<void> | null = null;
  private autosave: unknown = null;
  private editedTimer: unknown = null;
  private readonly listeners = new Set<(state: NotesState) => void>();

  constructor(private readonly deps: NotesDeps) {}

  get state(): NotesState {
    return this.current;
  }

  // The editor's current blocks, or null before any change.
  get editorBlocks(): unknown[] | null {
    return this.blocks;
  }

  get hadUserInput(): boolean {
    return this.userInput;
  }

  subscribe(listener: (state: NotesState) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private set(patch: Partial<NotesState>) {
    this.current = { ...this.current, ...patch };
    for (const listener of this.listeners) listener(this.current);
  }

  // Switches to a meeting (or none); unsaved edits of the previous one are saved, not awaited.
  open(meetingId: string | null): Promise<void> {
    if (meetingId === this.current.meetingId) return Promise.resolve();
    this.leave();
    this.set({ ...EMPTY, meetingId });
    if (!meetingId) return Promise.resolve();
    return this.deps.load(meetingId).then(
      (stored) => {
        if (this.current.meetingId !== meetingId) return;
        const blocks = parseBlocks(stored.content_json);
        this.set({
          exists: stored.exists === true,
          contentJson: blocks,
          updatedAt: stored.updated_at ?? null,
          isLoaded: true,
        });
      },
      (error: unknown) => {
        console.warn('[MeetingDetailsPage] Failed to load notes:', error);
        if (this.current.meetingId === meetingId) this.set({ isLoaded: true });
      },
    );
  }

  // The page is leaving: save what is unsaved in the background.
  leave() {
    this.clearTimers();
    const { meetingId, dirty } = this.current;
    if (meetingId && dirty && this.blocks) void this.saveBlocks(meetingId, this.blocks);
    this.blocks = null;
    this.userInput = false;
    this.saving = null;
  }

  markReady() {
    if (!this.current.isNotepadReady) this.set({ isNotepadReady: true });
  }

  // Every editor change after loading.
  changed(blocks: unknown[], hadFocus: boolean) {
    const meetingId = this.current.meetingId;
    if (!meetingId) return;
    this.blocks = blocks;
    if (hadFocus) this.userInput = true;
    this.set({ dirty: true });
    if (this.autosave !== null) this.deps.clearTimeout(this.autosave);
    this.autosave = this.deps.setTimeout(() => {
      this.autosave = null;
      if (this.current.dirty && !this.saving) void this.save();
    }, AUTOSAVE_DELAY_MS);
    if (this.editedTimer !== null) this.deps.clearTimeout(this.editedTimer);
    this.editedTimer = this.deps.setTimeout(() => {
      this.editedTimer = null;
      this.deps.track('notepad_edited', {
        meeting_id: meetingId,
        content_length: String(JSON.stringify(blocks).length),
      });
    }, EDITED_EVENT_DELAY_MS);
  }

  // Saves now if dirty; waits for a running save first.
  async flushPendingSave(): Promise<void> {
    if (this.autosave !== null) {
      this.deps.clearTimeout(this.autosave);
      this.autosave = null;
    }
    if (this.saving) await this.saving;
    if (this.current.dirty) await this.save();
  }

  // Before a generation the page starts: flush when there is something new, then reset the
  // user-input and edited flags in every case.
  async flushBeforeGeneration(): Promise<void> {
    if (this.current.dirty || this.userInput) await this.flushPendingSave();
    this.userInput = false;
    if (this.current.editedSinceLastGeneration) this.set({ editedSinceLastGeneration: false });
  }

  private save(): Promise<void> {
    const { meetingId } = this.current;
    if (!meetingId || !this.blocks) return Promise.resolve();
    const run = this.saveBlocks(meetingId, this.blocks).finally(() => {
      if (this.saving === run) this.saving = null;
    });
    this.saving = run;
    return run;
  }

  private async saveBlocks(meetingId: string, blocks: unknown[]): Promise<void> {
    if (blocks.length === 0) return;
    try {
      const answer = await this.deps.save(meetingId, blocks);
      this.deps.track('notepad_saved', {
        meeting_id: meetingId,
        content_length: String(JSON.stringify(blocks).length),
        word_count: String(notesWordCount(blocks)),
      });
      // A save for a meeting the user has left changes nothing of the next one.
      if (this.current.meetingId !== meetingId) return;
      this.set({
        dirty: this.blocks !== blocks,
        exists: true,
        contentJson: blocks,
        updatedAt: answer?.updated_at ?? this.current.updatedAt,
        editedSinceLastGeneration: true,
      });
    } catch (error) {
      console.error('[MeetingDetailsPage] Failed to save notes:', error);
    }
  }

  private clearTimers() {
    if (this.autosave !== null) this.deps.clearTimeout(this.autosave);
    if (this.editedTimer !== null) this.deps.clearTimeout(this.editedTimer);
    this.autosave = null;
    this.editedTimer = null;
  }
}
