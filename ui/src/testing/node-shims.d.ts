// The few Node facilities unit tests use to make fixtures with outside tools.
declare module 'node:child_process' {
  export function execFileSync(file: string, args: readonly string[]): { toString(): string };
}

declare const process: { env: Record<string, string | undefined> };
