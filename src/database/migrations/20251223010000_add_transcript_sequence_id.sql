ALTER TABLE transcripts ADD COLUMN sequence_id INTEGER;

-- A repeated insert of the same segment fails instead of duplicating it.
CREATE UNIQUE INDEX idx_transcripts_meeting_sequence ON transcripts(meeting_id, sequence_id);
