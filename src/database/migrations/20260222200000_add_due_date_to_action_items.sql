-- A calendar date (YYYY-MM-DD) meaning the end of that day.
ALTER TABLE action_items ADD COLUMN due_date TEXT;

CREATE INDEX IF NOT EXISTS idx_action_items_due_date ON action_items(due_date);
