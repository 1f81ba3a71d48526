ALTER TABLE summary_processes ADD COLUMN revision INTEGER NOT NULL DEFAULT 1;

CREATE TABLE IF NOT EXISTS summary_revisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    revision INTEGER NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    UNIQUE (meeting_id, revision)
);

CREATE INDEX IF NOT EXISTS idx_summary_revisions_meeting_id ON summary_revisions(meeting_id);
CREATE INDEX IF NOT EXISTS idx_summary_revisions_created_at ON summary_revisions(created_at DESC);
