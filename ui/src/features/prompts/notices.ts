// How the settings pieces report outcomes: the frame's notices at the top right.
export interface Notices {
  success(message: string): void;
  error(message: string): void;
}

export function messageOf(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return '';
}
