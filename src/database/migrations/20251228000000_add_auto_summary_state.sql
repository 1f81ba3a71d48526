ALTER TABLE meetings ADD COLUMN auto_summary_state TEXT DEFAULT NULL;
