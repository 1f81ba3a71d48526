-- Existing and new meetings are private (processed locally) unless set to 0.
ALTER TABLE meetings ADD COLUMN is_private BOOLEAN NOT NULL DEFAULT 1;
