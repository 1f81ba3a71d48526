CREATE TABLE IF NOT EXISTS meeting_chunks (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    chunk_index INTEGER NOT NULL,
    text_content TEXT NOT NULL,
    embedding BLOB,
    metadata TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (meeting_id, chunk_index)
);

CREATE INDEX idx_meeting_chunks_meeting_id ON meeting_chunks(meeting_id);
CREATE INDEX idx_meeting_chunks_order ON meeting_chunks(meeting_id, chunk_index);
