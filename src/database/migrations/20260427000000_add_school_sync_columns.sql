ALTER TABLE terms ADD COLUMN updated_at TEXT;
ALTER TABLE courses ADD COLUMN updated_at TEXT;
ALTER TABLE instructors ADD COLUMN updated_at TEXT;
ALTER TABLE class_exceptions ADD COLUMN updated_at TEXT;

-- Every existing row gets a time to compare in the first sync.
UPDATE terms SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE courses SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE instructors SET updated_at = created_at WHERE updated_at IS NULL;
UPDATE class_exceptions SET updated_at = created_at WHERE updated_at IS NULL;

ALTER TABLE classes ADD COLUMN deleted_at TEXT;

CREATE INDEX IF NOT EXISTS idx_terms_updated_at ON terms(updated_at);
CREATE INDEX IF NOT EXISTS idx_courses_updated_at ON courses(updated_at);
CREATE INDEX IF NOT EXISTS idx_instructors_updated_at ON instructors(updated_at);
CREATE INDEX IF NOT EXISTS idx_class_exceptions_updated_at ON class_exceptions(updated_at);
CREATE INDEX IF NOT EXISTS idx_classes_deleted_at ON classes(deleted_at) WHERE deleted_at IS NOT NULL;
