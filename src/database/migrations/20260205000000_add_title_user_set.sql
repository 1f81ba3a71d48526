-- Set once the user renames a meeting; generated titles then leave it alone.
ALTER TABLE meetings ADD COLUMN title_user_set BOOLEAN NOT NULL DEFAULT FALSE;
