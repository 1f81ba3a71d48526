-- SQLite cannot insert a column in place, so the table is rebuilt with the new column last.
CREATE TABLE IF NOT EXISTS settings_new (
    id TEXT PRIMARY KEY,
    provider TEXT NOT NULL,
    model TEXT NOT NULL,
    whisperModel TEXT NOT NULL,
    groqApiKey TEXT,
    openaiApiKey TEXT,
    anthropicApiKey TEXT,
    ollamaApiKey TEXT,
    openRouterApiKey TEXT
);

INSERT INTO settings_new (id, provider, model, whisperModel, groqApiKey, openaiApiKey, anthropicApiKey, ollamaApiKey, openRouterApiKey)
SELECT id, provider, model, whisperModel, groqApiKey, openaiApiKey, anthropicApiKey, ollamaApiKey, NULL
FROM settings;

DROP TABLE settings;

ALTER TABLE settings_new RENAME TO settings;
