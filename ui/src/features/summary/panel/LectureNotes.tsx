import { useTranslation } from 'react-i18next';
import { Pill } from '../../../components';

export interface LectureSummary {
  title?: string;
  topic?: string;
  key_concepts?: Array<{ term: string; explanation: string }>;
  definitions?: Array<{ term: string; definition: string }>;
  examples_given?: string[];
  homework_assignments?: Array<{ description: string; due_date_hint?: string | null }>;
  readings_assigned?: Array<{ citation: string; optional?: boolean }>;
  exam_topics_mentioned?: string[];
  questions_to_review?: string[];
}

const list = <T,>(value: T[] | undefined): T[] => (Array.isArray(value) ? value : []);

// The lecture tab: the structured study notes, every value as text; empty lists leave their
// section out.
export function LectureNotes({ lecture }: { lecture: LectureSummary }) {
  const { t } = useTranslation();
  const concepts = list(lecture.key_concepts);
  const definitions = list(lecture.definitions);
  const examples = list(lecture.examples_given);
  const homework = list(lecture.homework_assignments);
  const readings = list(lecture.readings_assigned);
  const exam = list(lecture.exam_topics_mentioned);
  const questions = list(lecture.questions_to_review);
  return (
    <article className="lecture-notes" data-testid="lecture-notes">
      <header className="lecture-header">
        <h2>{lecture.title || t('summary.untitledLecture')}</h2>
        {lecture.topic && <p className="lecture-topic">{lecture.topic}</p>}
      </header>
      {concepts.length > 0 && (
        <section data-section="concepts">
          <h3>{t('summary.keyConcepts')}</h3>
          <ul>
            {concepts.map((item, n) => (
              <li key={n}>
                <strong>{item.term}</strong> — {item.explanation}
              </li>
            ))}
          </ul>
        </section>
      )}
      {definitions.length > 0 && (
        <section data-section="definitions">
          <h3>{t('summary.definitions')}</h3>
          <dl>
            {definitions.map((item, n) => (
              <div key={n} className="lecture-definition">
                <dt>{item.term}</dt>
                <dd>{item.definition}</dd>
              </div>
            ))}
          </dl>
        </section>
      )}
      {examples.length > 0 && (
        <section data-section="examples">
          <h3>{t('summary.examples')}</h3>
          <ul>
            {examples.map((item, n) => (
              <li key={n}>{item}</li>
            ))}
          </ul>
        </section>
      )}
      {homework.length > 0 && (
        <section data-section="homework">
          <h3>{t('summary.homework')}</h3>
          <ul>
            {homework.map((item, n) => (
              <li key={n}>
                {item.description}{' '}
                {item.due_date_hint && <Pill tone="warning">{item.due_date_hint}</Pill>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {readings.length > 0 && (
        <section data-section="readings">
          <h3>{t('summary.readings')}</h3>
          <ul>
            {readings.map((item, n) => (
              <li key={n}>
                {item.citation} {item.optional && <Pill>{t('summary.optional')}</Pill>}
              </li>
            ))}
          </ul>
        </section>
      )}
      {exam.length > 0 && (
        <section data-section="exam">
          <h3>{t('summary.examTopics')}</h3>
          <div className="lecture-chips">
            {exam.map((item, n) => (
              <Pill key={n} tone="accent">
                {item}
              </Pill>
            ))}
          </div>
        </section>
      )}
      {questions.length > 0 && (
        <section data-section="questions">
          <h3>{t('summary.questionsToReview')}</h3>
          <ol>
            {questions.map((item, n) => (
              <li key={n}>{item}</li>
            ))}
          </ol>
        </section>
      )}
    </article>
  );
}
