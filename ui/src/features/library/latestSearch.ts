import type { SearchHit } from './records';

// The sidebar's transcript search: one search per change of the search text, and only the
// answer to the latest text is applied, so a slow answer to an earlier text never replaces
// newer hits. A blank text clears the hits at once. Thread-safety: the page's thread only.
export class LatestSearch {
  private generation = 0;

  constructor(
    private readonly search: (query: string) => Promise<SearchHit[]>,
    private readonly apply: (hits: SearchHit[]) => void,
  ) {}

  // Resolves once this text's answer has been applied, or dropped as stale.
  async run(text: string): Promise<void> {
    const generation = ++this.generation;
    if (!text.trim()) {
      this.apply([]);
      return;
    }
    try {
      const hits = await this.search(text);
      if (generation === this.generation) this.apply(hits);
    } catch (error) {
      if (generation === this.generation) {
        console.error('Search failed:', error);
        this.apply([]);
      }
    }
  }
}

// The badge of a meeting row: how many hits the search found in it, shown only for a
// non-blank search text and a recorded meeting (an id with "-" that is not the home entry).
export function matchCount(
  meetingId: string,
  searchText: string,
  hits: SearchHit[],
): number | null {
  if (!searchText.trim() || !meetingId.includes('-') || meetingId.startsWith('intro-call'))
    return null;
  const count = hits.filter((hit) => hit.id === meetingId).length;
  return count > 0 ? count : null;
}
