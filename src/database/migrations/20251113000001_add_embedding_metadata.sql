ALTER TABLE meeting_chunks ADD COLUMN embedding_model TEXT;
ALTER TABLE meeting_chunks ADD COLUMN embedding_dimensions INTEGER;

CREATE INDEX idx_meeting_chunks_embedding_model ON meeting_chunks(embedding_model);
CREATE INDEX idx_meeting_chunks_meeting_model ON meeting_chunks(meeting_id, embedding_model);
