-- 'auto_save' for editor saves, 'pre_regeneration' for the snapshot taken before a
-- regeneration, so that undo finds the state before it.
ALTER TABLE summary_revisions ADD COLUMN reason TEXT DEFAULT 'auto_save';

CREATE INDEX IF NOT EXISTS idx_summary_revisions_reason ON summary_revisions(meeting_id, reason, created_at DESC);
