// The per-app style rows: the built-in applications, then every other stored profile.
import type { AppProfile } from '../service';

export const TONES = ['match', 'professional', 'casual', 'verbatim'] as const;
export type Tone = (typeof TONES)[number];

// Built-in rows, by bundle identifier and the key of their label; "*" is every other app.
export const BUILT_IN_APPS = [
  { bundle_id: 'com.apple.mail', app_name: 'Mail', labelKey: 'dictation.apps.mail' },
  { bundle_id: 'com.tinyspeck.slackmacgap', app_name: 'Slack', labelKey: 'dictation.apps.slack' },
  { bundle_id: 'notion.id', app_name: 'Notion', labelKey: 'dictation.apps.notion' },
  { bundle_id: '*', app_name: 'Everything else', labelKey: 'dictation.apps.everythingElse' },
] as const;

export const toneOf = (formatting: string | null | undefined): Tone =>
  (TONES as readonly string[]).includes(formatting ?? '') ? (formatting as Tone) : 'match';

export interface AppStyleRow {
  bundle_id: string;
  app_name: string;
  // A translation key for the built-in rows; the stored name otherwise.
  labelKey: string | null;
  label: string;
  tone: Tone;
}

export function appStyleRows(profiles: readonly AppProfile[]): AppStyleRow[] {
  const byBundle = new Map(profiles.map((profile) => [profile.bundle_id, profile]));
  const builtIn = BUILT_IN_APPS.map((app) => ({
    bundle_id: app.bundle_id,
    app_name: app.app_name,
    labelKey: app.labelKey as string,
    label: app.app_name,
    tone: toneOf(byBundle.get(app.bundle_id)?.formatting),
  }));
  const known = new Set<string>(BUILT_IN_APPS.map((app) => app.bundle_id));
  const stored = profiles
    .filter((profile) => !known.has(profile.bundle_id))
    .map((profile) => ({
      bundle_id: profile.bundle_id,
      app_name: profile.app_name ?? profile.bundle_id,
      labelKey: null,
      label: profile.app_name || profile.bundle_id,
      tone: toneOf(profile.formatting),
    }));
  return [...builtIn, ...stored];
}

// The profiles with the row's tone set: its stored profile changed, or a pending one added.
export function withTone(
  profiles: readonly AppProfile[],
  row: Pick<AppStyleRow, 'bundle_id' | 'app_name'>,
  tone: Tone,
  now: string,
): AppProfile[] {
  if (profiles.some((profile) => profile.bundle_id === row.bundle_id))
    return profiles.map((profile) =>
      profile.bundle_id === row.bundle_id ? { ...profile, formatting: tone } : profile,
    );
  return [
    ...profiles,
    {
      id: `pending-${row.bundle_id}`,
      bundle_id: row.bundle_id,
      app_name: row.app_name,
      tone_instructions: null,
      formatting: tone,
      updated_at: now,
    },
  ];
}

// The profiles with the bundle's profile replaced by the answer.
export const replaceProfile = (profiles: readonly AppProfile[], answer: AppProfile) =>
  profiles.map((profile) => (profile.bundle_id === answer.bundle_id ? answer : profile));
