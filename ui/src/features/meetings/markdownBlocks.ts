import { BlockNoteEditor } from '@blocknote/core';

let editor: BlockNoteEditor | null = null;

// Markdown into the notes editor's blocks, through one editor that is never shown.
export function markdownToBlocks(markdown: string): unknown[] {
  editor ??= BlockNoteEditor.create();
  return editor.tryParseMarkdownToBlocks(markdown) as unknown[];
}
