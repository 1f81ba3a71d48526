ALTER TABLE transcripts ADD COLUMN updated_at TEXT;

-- The first sync after the upgrade needs a time to compare.
UPDATE transcripts SET updated_at = COALESCE(timestamp, datetime('now')) WHERE updated_at IS NULL;
