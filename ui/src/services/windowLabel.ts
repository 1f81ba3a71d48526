// The label of this window, from the page address's `window` query parameter ("main" when
// absent or empty). The native side binds IPC calls and the event socket to it.
export function windowLabelFrom(search: string): string {
  const label = new URLSearchParams(search).get('window');
  return label ? label : 'main';
}

export function currentWindowLabel(): string {
  return typeof location === 'undefined' ? 'main' : windowLabelFrom(location.search);
}
