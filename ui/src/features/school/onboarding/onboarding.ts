import { EDUCATION_LEVELS, type EducationLevel } from '../../preferences';
import { addDays } from '../dates';

export const TERM_KINDS = [
  { kind: 'semester', days: 120 },
  { kind: 'trimester', days: 90 },
  { kind: 'quarter', days: 70 },
  { kind: 'session', days: 30 },
  { kind: 'other', days: 90 },
] as const;

export type TermKind = (typeof TERM_KINDS)[number]['kind'];

export function termEndDate(startsOn: string, kind: TermKind): string {
  return addDays(startsOn, TERM_KINDS.find((k) => k.kind === kind)?.days ?? 90);
}

// The term step's dates. While the date fields are hidden, a change of kind or start date
// moves the end date to the start plus the kind's length; once shown ("Adjust dates"), the end
// date changes only by hand.
export interface TermDates {
  kind: TermKind;
  startsOn: string;
  endsOn: string;
  datesShown: boolean;
}

export function initialTermDates(today: string): TermDates {
  return {
    kind: 'semester',
    startsOn: today,
    endsOn: termEndDate(today, 'semester'),
    datesShown: false,
  };
}

export function changeTermDates(
  dates: TermDates,
  change: Partial<Pick<TermDates, 'kind' | 'startsOn' | 'endsOn' | 'datesShown'>>,
): TermDates {
  const next = { ...dates, ...change };
  if (next.datesShown) return next;
  const moved = change.kind !== undefined || change.startsOn !== undefined;
  if (moved && /^\d{4}-\d{2}-\d{2}$/.test(next.startsOn))
    next.endsOn = termEndDate(next.startsOn, next.kind);
  return next;
}

export function toggleLevel(selection: readonly EducationLevel[], level: EducationLevel) {
  const next = new Set(selection);
  if (next.has(level)) next.delete(level);
  else next.add(level);
  return EDUCATION_LEVELS.filter((l) => next.has(l));
}

// The ISO 3166-1 alpha-2 codes.
export const COUNTRY_CODES: readonly string[] = (
  'AD AE AF AG AI AL AM AO AQ AR AS AT AU AW AX AZ BA BB BD BE BF BG BH BI BJ BL BM BN BO BQ BR ' +
  'BS BT BV BW BY BZ CA CC CD CF CG CH CI CK CL CM CN CO CR CU CV CW CX CY CZ DE DJ DK DM DO DZ ' +
  'EC EE EG EH ER ES ET FI FJ FK FM FO FR GA GB GD GE GF GG GH GI GL GM GN GP GQ GR GS GT GU GW ' +
  'GY HK HM HN HR HT HU ID IE IL IM IN IO IQ IR IS IT JE JM JO JP KE KG KH KI KM KN KP KR KW KY ' +
  'KZ LA LB LC LI LK LR LS LT LU LV LY MA MC MD ME MF MG MH MK ML MM MN MO MP MQ MR MS MT MU MV ' +
  'MW MX MY MZ NA NC NE NF NG NI NL NO NP NR NU NZ OM PA PE PF PG PH PK PL PM PN PR PS PT PW PY ' +
  'QA RE RO RS RU RW SA SB SC SD SE SG SH SI SJ SK SL SM SN SO SR SS ST SV SX SY SZ TC TD TF TG ' +
  'TH TJ TK TL TM TN TO TR TT TV TW TZ UA UG UM US UY UZ VA VC VE VG VI VN VU WF WS YE YT ZA ZM ZW'
).split(' ');

const CODES = new Set(COUNTRY_CODES);

export const isCountryCode = (code: unknown): code is string =>
  typeof code === 'string' && /^[A-Z]{2}$/.test(code) && CODES.has(code);

// The region of a language tag ("en-GB" → "GB") when it is a known country.
export function countryFromLanguageTag(tag: string | undefined): string | null {
  const region = tag?.split('-')[1]?.toUpperCase();
  return region && region.length === 2 && CODES.has(region) ? region : null;
}

export function flagOf(code: string): string {
  return [...code.toUpperCase()]
    .map((letter) => String.fromCodePoint(0x1f1e6 + letter.charCodeAt(0) - 65))
    .join('');
}

// Localized names sorted by name; the code itself where the runtime has no names.
export function countryNames(language: string): Array<{ code: string; name: string }> {
  let display: Intl.DisplayNames | null = null;
  let english: Intl.DisplayNames | null = null;
  try {
    display = new Intl.DisplayNames([language, 'en'], { type: 'region' });
    english = new Intl.DisplayNames(['en'], { type: 'region' });
  } catch {
    display = null;
  }
  const named = COUNTRY_CODES.map((code) => ({
    code,
    name: display?.of(code) ?? english?.of(code) ?? code,
  }));
  const collator = new Intl.Collator(language);
  return named.sort((a, b) => collator.compare(a.name, b.name));
}

export function filterCountries(
  names: ReadonlyArray<{ code: string; name: string }>,
  text: string,
): Array<{ code: string; name: string }> {
  const needle = text.trim().toLowerCase();
  return names
    .filter((c) => c.name.toLowerCase().includes(needle) || c.code.toLowerCase().includes(needle))
    .slice(0, 50);
}
