ALTER TABLE action_items ADD COLUMN priority TEXT NOT NULL DEFAULT 'medium';
