// The notes document as plain text for summaries. The native conversion follows the same table;
// this one differs only for documents the editor never writes (any truthy `checked`, `level` or
// `language`; a block without a string type handled as an unknown kind).

type Raw = Record<string, unknown>;

const isObject = (value: unknown): value is Raw =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function getTextFromContent(content: unknown): string {
  if (typeof content === 'string') return content;
  if (!Array.isArray(content)) return '';
  return content
    .map((item: unknown) => {
      if (typeof item === 'string') return item;
      if (!isObject(item)) return '';
      if (item.type === 'text') return typeof item.text === 'string' ? item.text : '';
      if (item.type === 'link' && Array.isArray(item.content)) {
        return item.content
          .map((part: unknown) =>
            isObject(part) && typeof part.text === 'string' ? part.text : '',
          )
          .join('');
      }
      return '';
    })
    .join('');
}

function blockLine(block: Raw): string | null {
  const props = isObject(block.props) ? block.props : {};
  const text = getTextFromContent(block.content);
  switch (block.type) {
    case 'paragraph':
      return text;
    case 'heading': {
      if (!text) return '';
      const level = Number(props.level) > 0 ? Math.floor(Number(props.level)) : 1;
      return `${'#'.repeat(Math.min(level, 6))} ${text}`;
    }
    case 'bulletListItem':
      return `- ${text}`;
    case 'numberedListItem':
      return `1. ${text}`;
    case 'checkListItem':
      return `${props.checked ? '- [x] ' : '- [ ] '}${text}`;
    case 'codeBlock': {
      const language = props.language ? String(props.language) : '';
      return `\`\`\`${language}\n${text}\n\`\`\``;
    }
    case 'table':
      return null;
    default:
      return text ? text : null;
  }
}

// Top-level blocks only, one line each, joined by single line breaks; never throws.
export function blocksToMarkdown(document: unknown): string {
  if (!Array.isArray(document)) return '';
  const lines: string[] = [];
  for (const block of document) {
    if (!isObject(block)) continue;
    const line = blockLine(block);
    if (line !== null) lines.push(line);
  }
  return lines.join('\n');
}

// Whether the blocks hold anything a summary could use: a block that is not a paragraph, or a
// paragraph whose text is not blank.
export function hasRealContent(document: unknown): boolean {
  if (!Array.isArray(document)) return false;
  return document.some(
    (block) =>
      isObject(block) &&
      (block.type !== 'paragraph' || getTextFromContent(block.content).trim() !== ''),
  );
}

// Words of every text item, children included.
export function notesWordCount(document: unknown): number {
  if (!Array.isArray(document)) return 0;
  let count = 0;
  for (const block of document) {
    if (!isObject(block)) continue;
    count += getTextFromContent(block.content).split(/\s+/u).filter(Boolean).length;
    count += notesWordCount(block.children);
  }
  return count;
}
