CREATE TABLE IF NOT EXISTS user_notes (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    meeting_id TEXT NOT NULL UNIQUE REFERENCES meetings(id) ON DELETE CASCADE,
    content_json TEXT NOT NULL DEFAULT '[]',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_user_notes_meeting_id ON user_notes(meeting_id);
