import '@blocknote/core/style.css';
import '@blocknote/react/style.css';
import type { PartialBlock } from '@blocknote/core';
import { en } from '@blocknote/core/locales';
import { BlockNoteViewRaw, useCreateBlockNote } from '@blocknote/react';
import { forwardRef, useImperativeHandle, useRef } from 'react';
import { useResolvedTheme } from '../../session/theme/ThemeProvider';

// What the notepad and the summary editor do with their editor.
export interface BlockEditorHandle {
  blocks(): unknown[];
  // Replaces the document without reporting the change as an edit.
  load(blocks: unknown[] | null): void;
  markdown(): string;
  loadMarkdown(markdown: string): void;
}

export interface BlockEditorProps {
  // Every edit after a load, with whether the editor had the focus (user input).
  onEdit: (blocks: unknown[], hadFocus: boolean) => void;
  editable?: boolean;
  label: string;
  // Shown in an empty line.
  placeholder?: string;
  testId?: string;
}

// The block editor the notes and the summary are written in. Its document is the JSON block
// array that `user_notes.content_json` stores. Markdown shortcuts shape blocks ("# ", "- ",
// "[] ", "1. "); no floating menus.
export const BlockEditor = forwardRef<BlockEditorHandle, BlockEditorProps>(function BlockEditor(
  { onEdit, editable = true, label, placeholder = '', testId },
  ref,
) {
  const editor = useCreateBlockNote(
    {
      dictionary: {
        ...en,
        placeholders: { ...en.placeholders, default: placeholder, emptyDocument: placeholder },
      },
    },
    [placeholder],
  );
  const theme = useResolvedTheme();
  const loading = useRef(false);

  useImperativeHandle(
    ref,
    () => ({
      blocks: () => editor.document as unknown[],
      load(blocks) {
        loading.current = true;
        try {
          const next = (
            blocks && blocks.length ? blocks : [{ type: 'paragraph' }]
          ) as PartialBlock[];
          editor.replaceBlocks(editor.document, next);
        } finally {
          loading.current = false;
        }
      },
      markdown: () => editor.blocksToMarkdownLossy(editor.document),
      loadMarkdown(markdown) {
        this.load(editor.tryParseMarkdownToBlocks(markdown) as unknown[]);
      },
    }),
    [editor],
  );

  return (
    <div className="block-editor" aria-label={label} data-testid={testId}>
      <BlockNoteViewRaw
        editor={editor}
        editable={editable}
        theme={theme}
        formattingToolbar={false}
        linkToolbar={false}
        slashMenu={false}
        sideMenu={false}
        filePanel={false}
        tableHandles={false}
        emojiPicker={false}
        onChange={() => {
          if (loading.current) return;
          onEdit(editor.document as unknown[], editor.isFocused());
        }}
      />
    </div>
  );
});
