-- 'cloud' or 'local'; NULL for meetings recorded before the column.
ALTER TABLE meetings ADD COLUMN transcription_mode TEXT;
