export type WindowKind = 'main' | 'dictation-pill' | 'dictation-widget';

// What this page renders, from the page address's `window` query parameter.
export function windowKindFrom(search: string): WindowKind {
  const label = new URLSearchParams(search).get('window');
  return label === 'dictation-pill' || label === 'dictation-widget' ? label : 'main';
}
