-- Earlier builds cleaned transcripts through the local model server on port 11434 by
-- default. Users who have cleaned text keep that address; everyone else gets the newer
-- default of the cleaning code.
UPDATE settings
SET ollamaEndpoint = 'http://localhost:11434'
WHERE id = '1'
  AND (ollamaEndpoint IS NULL OR ollamaEndpoint = '')
  AND EXISTS (SELECT 1 FROM transcripts WHERE cleaned_text IS NOT NULL);
