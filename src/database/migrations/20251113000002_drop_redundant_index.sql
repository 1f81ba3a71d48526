-- The (meeting_id, chunk_index) index already serves lookups by meeting.
DROP INDEX IF EXISTS idx_meeting_chunks_meeting_id;
