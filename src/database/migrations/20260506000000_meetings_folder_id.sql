-- The folder that cloud sync assigned; no foreign key.
ALTER TABLE meetings ADD COLUMN folder_id TEXT;

CREATE INDEX IF NOT EXISTS idx_meetings_folder_id ON meetings(folder_id);
