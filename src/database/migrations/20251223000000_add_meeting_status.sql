ALTER TABLE meetings ADD COLUMN status TEXT NOT NULL DEFAULT 'completed';
ALTER TABLE meetings ADD COLUMN processing_error TEXT;
