CREATE TABLE _migration_ledger (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time BIGINT NOT NULL);
CREATE TABLE meetings (
    id TEXT PRIMARY KEY,
    title TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
, folder_path TEXT, status TEXT NOT NULL DEFAULT 'completed', processing_error TEXT, auto_summary_state TEXT DEFAULT NULL, tags TEXT DEFAULT '[]', title_user_set BOOLEAN NOT NULL DEFAULT FALSE, template_id TEXT DEFAULT NULL, is_private BOOLEAN NOT NULL DEFAULT 1, transcription_mode TEXT, folder_id TEXT, speaker_names TEXT);
CREATE TABLE transcripts (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    transcript TEXT NOT NULL,
    timestamp TEXT NOT NULL,
    summary TEXT,
    action_items TEXT,
    key_points TEXT
, audio_start_time REAL, audio_end_time REAL, duration REAL, sequence_id INTEGER, speaker_id TEXT, word_timestamps TEXT, cleaned_text TEXT, updated_at TEXT);
CREATE TABLE summary_processes (
    meeting_id TEXT PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    error TEXT,
    result TEXT,
    start_time TEXT,
    end_time TEXT,
    chunk_count INTEGER DEFAULT 0,
    processing_time REAL DEFAULT 0.0,
    metadata TEXT
, revision INTEGER NOT NULL DEFAULT 1);
CREATE TABLE transcript_chunks (
    meeting_id TEXT PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
    meeting_name TEXT,
    transcript_text TEXT NOT NULL,
    model TEXT NOT NULL,
    model_name TEXT NOT NULL,
    chunk_size INTEGER,
    overlap INTEGER,
    created_at TEXT NOT NULL
);
CREATE TABLE transcript_settings (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperApiKey TEXT,
    deepgramApiKey TEXT,
    elevenLabsApiKey TEXT,
    groqApiKey TEXT,
    openaiApiKey TEXT
);
CREATE TABLE IF NOT EXISTS "settings" (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
, ollamaEndpoint TEXT, googleApiKey TEXT);
CREATE TABLE meeting_chunks (
    id TEXT PRIMARY KEY,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    chunk_index INTEGER NOT NULL,
    text_content TEXT NOT NULL,
    embedding BLOB,
    metadata TEXT,
    created_at TEXT NOT NULL, embedding_model TEXT, embedding_dimensions INTEGER,
    UNIQUE (meeting_id, chunk_index)
);
CREATE INDEX idx_meeting_chunks_order ON meeting_chunks(meeting_id, chunk_index);
CREATE INDEX idx_meeting_chunks_embedding_model ON meeting_chunks(embedding_model);
CREATE INDEX idx_meeting_chunks_meeting_model ON meeting_chunks(meeting_id, embedding_model);
CREATE TABLE templates (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT NOT NULL,
    content TEXT NOT NULL,
    is_builtin BOOLEAN DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
, is_favorite BOOLEAN DEFAULT 0);
CREATE INDEX idx_templates_name ON templates(name);
CREATE INDEX idx_templates_builtin ON templates(is_builtin);
CREATE TABLE user_preferences (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_user_preferences_key ON user_preferences(key);
CREATE TRIGGER update_user_preferences_timestamp
AFTER UPDATE ON user_preferences
FOR EACH ROW
BEGIN
    UPDATE user_preferences SET updated_at = CURRENT_TIMESTAMP WHERE key = NEW.key;
END;
CREATE INDEX idx_templates_favorite ON templates(is_favorite);
CREATE TABLE summary_revisions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    meeting_id TEXT NOT NULL REFERENCES meetings(id) ON DELETE CASCADE,
    revision INTEGER NOT NULL,
    content TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now')), reason TEXT DEFAULT 'auto_save',
    UNIQUE (meeting_id, revision)
);
CREATE TABLE sqlite_sequence(name,seq);
CREATE INDEX idx_summary_revisions_meeting_id ON summary_revisions(meeting_id);
CREATE INDEX idx_summary_revisions_created_at ON summary_revisions(created_at DESC);
CREATE INDEX idx_summary_revisions_reason ON summary_revisions(meeting_id, reason, created_at DESC);
CREATE UNIQUE INDEX idx_transcripts_meeting_sequence ON transcripts(meeting_id, sequence_id);
CREATE TABLE user_notes (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    meeting_id TEXT NOT NULL UNIQUE REFERENCES meetings(id) ON DELETE CASCADE,
    content_json TEXT NOT NULL DEFAULT '[]',
    created_at DATETIME DEFAULT CURRENT_TIMESTAMP,
    updated_at DATETIME DEFAULT CURRENT_TIMESTAMP
);
CREATE INDEX idx_user_notes_meeting_id ON user_notes(meeting_id);
CREATE TABLE folders (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    tag TEXT NOT NULL UNIQUE,
    position INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
, color TEXT DEFAULT 'amber', deleted_at TEXT);
CREATE INDEX idx_folders_position ON folders(position);
CREATE INDEX idx_meetings_created_at ON meetings(created_at DESC);
CREATE INDEX idx_transcripts_meeting_id ON transcripts(meeting_id);
CREATE INDEX idx_summary_processes_meeting_id ON summary_processes(meeting_id);
CREATE TABLE action_item_extractions (
    meeting_id TEXT PRIMARY KEY REFERENCES meetings(id) ON DELETE CASCADE,
    status TEXT NOT NULL DEFAULT 'pending',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now')),
    error TEXT,
    raw_result TEXT,
    item_count INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS "action_items" (
    id TEXT PRIMARY KEY,
    meeting_id TEXT REFERENCES meetings(id) ON DELETE CASCADE,
    text TEXT NOT NULL,
    is_completed INTEGER NOT NULL DEFAULT 0,
    is_flagged INTEGER NOT NULL DEFAULT 0,
    priority TEXT NOT NULL DEFAULT 'medium',
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    completed_at TEXT,
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
, due_date TEXT);
CREATE INDEX idx_action_items_meeting_id ON action_items(meeting_id);
CREATE INDEX idx_action_items_open ON action_items(is_completed, created_at DESC);
CREATE INDEX idx_action_items_due_date ON action_items(due_date);
CREATE TABLE notifications (
    id TEXT PRIMARY KEY NOT NULL,
    title TEXT NOT NULL,
    body TEXT NOT NULL,
    category TEXT NOT NULL DEFAULT 'system',
    priority TEXT NOT NULL DEFAULT 'normal',
    is_read INTEGER NOT NULL DEFAULT 0,
    delivered INTEGER NOT NULL DEFAULT 0,
    action_url TEXT,
    metadata TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE INDEX idx_notifications_read ON notifications(is_read);
CREATE INDEX idx_notifications_created ON notifications(created_at DESC);
CREATE INDEX idx_notifications_category ON notifications(category);
CREATE TABLE cleaning_config (
    id TEXT PRIMARY KEY DEFAULT '1',
    enabled INTEGER NOT NULL DEFAULT 1,
    model_name TEXT NOT NULL DEFAULT 'llama3.2:latest',
    batch_size INTEGER NOT NULL DEFAULT 5,
    batch_timeout_seconds INTEGER NOT NULL DEFAULT 15,
    dictionary_json TEXT NOT NULL DEFAULT '[]',
    context_prompt TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE classes (
    id TEXT PRIMARY KEY,
    folder_id TEXT NOT NULL UNIQUE REFERENCES folders(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    instructor TEXT,
    location TEXT,
    color TEXT,
    starts_on TEXT NOT NULL,
    ends_on TEXT NOT NULL,
    weekly_slots TEXT NOT NULL,
    reminder_minutes_before INTEGER NOT NULL DEFAULT 10,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
, course_id TEXT, instructor_id TEXT, term_id TEXT, deleted_at TEXT, school_id TEXT);
CREATE INDEX idx_classes_folder_id ON classes(folder_id);
CREATE INDEX idx_classes_dates ON classes(starts_on, ends_on);
CREATE TABLE class_exceptions (
    id TEXT PRIMARY KEY,
    class_id TEXT NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    original_date TEXT NOT NULL,
    slot_index INTEGER NOT NULL,
    kind TEXT NOT NULL,
    new_date TEXT,
    new_start TEXT,
    new_end TEXT,
    new_location TEXT,
    reason TEXT,
    created_at TEXT NOT NULL, updated_at TEXT, deleted_at TEXT,
    UNIQUE (class_id, original_date, slot_index)
);
CREATE INDEX idx_class_exceptions_class_id ON class_exceptions(class_id);
CREATE TABLE class_alarm_log (
    id TEXT PRIMARY KEY,
    class_id TEXT NOT NULL REFERENCES classes(id) ON DELETE CASCADE,
    occurrence_date TEXT NOT NULL,
    alarm_kind TEXT NOT NULL,
    fired_at TEXT NOT NULL,
    UNIQUE (class_id, occurrence_date, alarm_kind)
);
CREATE INDEX idx_class_alarm_log_lookup ON class_alarm_log(class_id, occurrence_date, alarm_kind);
CREATE TABLE schools (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    normalized_name TEXT NOT NULL,
    city TEXT,
    region TEXT,
    country TEXT,
    website TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
, merged_into_id TEXT, type TEXT, aliases TEXT, name_romanized TEXT, created_by_user_id TEXT, verified_at TEXT, source TEXT, wikidata_qid TEXT, ror_id TEXT, ipeds_unitid TEXT, nces_school_id TEXT, ukprn TEXT, gias_urn TEXT, hk_srn TEXT, mext_code TEXT, aishe_id TEXT, lat REAL, lng REAL);
CREATE INDEX idx_schools_normalized_name ON schools(normalized_name);
CREATE INDEX idx_schools_country ON schools(country);
CREATE TABLE terms (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    label TEXT NOT NULL,
    kind TEXT NOT NULL,
    academic_year TEXT,
    starts_on TEXT,
    ends_on TEXT,
    created_at TEXT NOT NULL, updated_at TEXT,
    UNIQUE (school_id, label)
);
CREATE INDEX idx_terms_school_id ON terms(school_id);
CREATE TABLE courses (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    code TEXT,
    title TEXT,
    normalized_code TEXT,
    normalized_title TEXT,
    department TEXT,
    created_at TEXT NOT NULL, updated_at TEXT,
    CHECK (code IS NOT NULL OR title IS NOT NULL)
);
CREATE INDEX idx_courses_school_id ON courses(school_id);
CREATE INDEX idx_courses_normalized ON courses(school_id, normalized_code, normalized_title);
CREATE TABLE instructors (
    id TEXT PRIMARY KEY,
    school_id TEXT NOT NULL REFERENCES schools(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    normalized_name TEXT NOT NULL,
    email TEXT,
    created_at TEXT NOT NULL
, updated_at TEXT);
CREATE INDEX idx_instructors_school_id ON instructors(school_id);
CREATE INDEX idx_instructors_normalized ON instructors(school_id, normalized_name);
CREATE INDEX idx_classes_course_id ON classes(course_id);
CREATE INDEX idx_classes_instructor_id ON classes(instructor_id);
CREATE INDEX idx_classes_term_id ON classes(term_id);
CREATE INDEX idx_terms_updated_at ON terms(updated_at);
CREATE INDEX idx_courses_updated_at ON courses(updated_at);
CREATE INDEX idx_instructors_updated_at ON instructors(updated_at);
CREATE INDEX idx_class_exceptions_updated_at ON class_exceptions(updated_at);
CREATE INDEX idx_classes_deleted_at ON classes(deleted_at) WHERE deleted_at IS NOT NULL;
CREATE INDEX idx_schools_merged_into ON schools(merged_into_id) WHERE merged_into_id IS NOT NULL;
CREATE INDEX idx_schools_type ON schools(type) WHERE type IS NOT NULL;
CREATE INDEX idx_schools_source ON schools(source) WHERE source IS NOT NULL;
CREATE INDEX idx_schools_verified_at ON schools(verified_at) WHERE verified_at IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_wikidata_qid_unique ON schools(wikidata_qid) WHERE wikidata_qid IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_ror_id_unique ON schools(ror_id) WHERE ror_id IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_ipeds_unitid_unique ON schools(ipeds_unitid) WHERE ipeds_unitid IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_nces_school_id_unique ON schools(nces_school_id) WHERE nces_school_id IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_ukprn_unique ON schools(ukprn) WHERE ukprn IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_gias_urn_unique ON schools(gias_urn) WHERE gias_urn IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_hk_srn_unique ON schools(hk_srn) WHERE hk_srn IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_mext_code_unique ON schools(mext_code) WHERE mext_code IS NOT NULL;
CREATE UNIQUE INDEX idx_schools_aishe_id_unique ON schools(aishe_id) WHERE aishe_id IS NOT NULL;
CREATE INDEX idx_schools_name_romanized ON schools(name_romanized) WHERE name_romanized IS NOT NULL;
CREATE INDEX idx_classes_school_id ON classes(school_id) WHERE school_id IS NOT NULL;
CREATE TABLE school_merges (
    id TEXT PRIMARY KEY,
    merged_from_id TEXT NOT NULL REFERENCES schools(id),
    merged_into_id TEXT NOT NULL REFERENCES schools(id),
    merged_at TEXT NOT NULL,
    merged_by_user_id TEXT,
    reason TEXT
);
CREATE INDEX idx_school_merges_from ON school_merges(merged_from_id);
CREATE INDEX idx_school_merges_into ON school_merges(merged_into_id);
CREATE INDEX idx_folders_deleted_at ON folders(deleted_at) WHERE deleted_at IS NOT NULL;
CREATE INDEX idx_meetings_folder_id ON meetings(folder_id);
CREATE INDEX idx_class_exceptions_deleted_at ON class_exceptions(deleted_at) WHERE deleted_at IS NOT NULL;
