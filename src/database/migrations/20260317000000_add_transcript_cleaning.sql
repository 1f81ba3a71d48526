-- The raw transcript is never overwritten; cleaning writes beside it.
ALTER TABLE transcripts ADD COLUMN cleaned_text TEXT;

CREATE TABLE IF NOT EXISTS cleaning_config (
    id TEXT PRIMARY KEY DEFAULT '1',
    enabled INTEGER NOT NULL DEFAULT 1,
    model_name TEXT NOT NULL DEFAULT 'llama3.2:latest',
    batch_size INTEGER NOT NULL DEFAULT 5,
    batch_timeout_seconds INTEGER NOT NULL DEFAULT 15,
    dictionary_json TEXT NOT NULL DEFAULT '[]',
    context_prompt TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
