ALTER TABLE settings ADD COLUMN googleApiKey TEXT;
