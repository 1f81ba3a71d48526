-- Standalone items have no meeting; SQLite cannot drop NOT NULL in place.
CREATE TABLE IF NOT EXISTS action_items_new (
    id TEXT PRIMARY KEY,
    meeting_id TEXT REFERENCES meetings(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    is_completed INTEGER NOT NULL DEFAULT 0,
    is_flagged INTEGER NOT NULL DEFAULT 0,
    priority TEXT NOT NULL DEFAULT 'medium',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    completed_at TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);

INSERT INTO action_items_new
SELECT id, meeting_id, text, is_completed, is_flagged, priority, sort_order, created_at, completed_at, updated_at
FROM action_items;

DROP TABLE action_items;

ALTER TABLE action_items_new RENAME TO action_items;

CREATE INDEX IF NOT EXISTS idx_action_items_meeting_id ON action_items(meeting_id);
CREATE INDEX IF NOT EXISTS idx_action_items_open ON action_items(is_completed, created_at DESC);
