ALTER TABLE transcripts ADD COLUMN speaker_id TEXT;
