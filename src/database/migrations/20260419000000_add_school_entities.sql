CREATE TABLE IF NOT EXISTS schools (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    normalized_name TEXT NOT NULL,
    city TEXT,
    region TEXT,
    country TEXT,
    website TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_schools_normalized_name ON schools(normalized_name);
CREATE INDEX IF NOT EXISTS idx_schools_country ON schools(country);

CREATE TABLE IF NOT EXISTS terms (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    kind TEXT NOT NULL,
    academic_year TEXT,
    starts_on TEXT,
    ends_on TEXT,
    created_at TEXT NOT NULL,
    UNIQUE (school_id, label)
);

CREATE INDEX IF NOT EXISTS idx_terms_school_id ON terms(school_id);

CREATE TABLE IF NOT EXISTS courses (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    code TEXT,
    title TEXT,
    normalized_code TEXT,
    normalized_title TEXT,
    department TEXT,
    created_at TEXT NOT NULL,
    CHECK (code IS NOT NULL OR title IS NOT NULL)
);

CREATE INDEX IF NOT EXISTS idx_courses_school_id ON courses(school_id);
CREATE INDEX IF NOT EXISTS idx_courses_normalized ON courses(school_id, normalized_code, normalized_title);

CREATE TABLE IF NOT EXISTS instructors (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    normalized_name TEXT NOT NULL,
    email TEXT,
    created_at TEXT NOT NULL
);

CREATE INDEX IF NOT EXISTS idx_instructors_school_id ON instructors(school_id);
CREATE INDEX IF NOT EXISTS idx_instructors_normalized ON instructors(school_id, normalized_name);

-- Links kept by the repositories; indexed, without foreign keys.
ALTER TABLE classes ADD COLUMN course_id TEXT;
ALTER TABLE classes ADD COLUMN instructor_id TEXT;
ALTER TABLE classes ADD COLUMN term_id TEXT;

CREATE INDEX IF NOT EXISTS idx_classes_course_id ON classes(course_id);
CREATE INDEX IF NOT EXISTS idx_classes_instructor_id ON classes(instructor_id);
CREATE INDEX IF NOT EXISTS idx_classes_term_id ON classes(term_id);
