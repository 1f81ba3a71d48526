-- JSON object from raw speaker labels to the names the user gave them; NULL when none.
ALTER TABLE meetings ADD COLUMN speaker_names TEXT;
