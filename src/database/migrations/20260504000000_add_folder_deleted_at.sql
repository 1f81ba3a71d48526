-- Folders are deleted softly so the deletion can be synchronised and the cascade from
-- classes does not fire.
ALTER TABLE folders ADD COLUMN deleted_at TEXT;

CREATE INDEX IF NOT EXISTS idx_folders_deleted_at ON folders(deleted_at) WHERE deleted_at IS NOT NULL;
