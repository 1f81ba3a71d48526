import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

// The interface's layers, top down: app/ (routes, layout, slots), features/, session/ (sign-in,
// recording state, language, theme), components/ and services/. A file imports its own layer or
// a lower one, and another feature only through that feature's index.ts, or its lazy.ts for
// what only a page loaded on first visit uses, or its api.ts for its bridge calls alone (no
// screens or styles come with them; a test may take another feature's `testing` helpers). Dynamic imports are the route pages' split points and
// are not checked here.
const APP = {
  regex: '^(\\.\\./)+app(/|$)',
  message: 'app/ sits above the features: pass it down.',
};
const FEATURES = {
  regex: '^(\\.\\./)+features(/|$)',
  message: 'features/ sit above this layer.',
};
// Another feature's files, from a file `depth` folders below features/<name>/.
const intoFeature = (depth) => ({
  regex: `^${'\\.\\./'.repeat(depth + 1)}[^./][^/]*/(?!(testing|lazy|api)$).+`,
  message: 'Import another feature through its index.ts.',
});
const restrict = (...patterns) => ({
  'no-restricted-imports': ['error', { patterns }],
});
// A call of the bridge with a command name: `invoke('name', …)`, `deps.invoke(\`${prefix}_x\`)`.
const COMMAND_CALL = {
  selector:
    'CallExpression[arguments.0.type=/^(Literal|TemplateLiteral)$/]:matches(' +
    '[callee.name=/^(invoke|nativeInvoke|defaultInvoke)$/], [callee.property.name="invoke"])',
  message: "Command names live in the owning feature's api.ts: call its typed function.",
};

export default tseslint.config(
  { ignores: ['dist', 'node_modules'] },
  {
    files: ['**/*.{ts,tsx}'],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      ...reactHooks.configs.recommended.rules,
      '@typescript-eslint/consistent-type-imports': 'error',
      '@typescript-eslint/no-explicit-any': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}'],
    ignores: [
      '**/api.ts',
      'src/services/**',
      'src/testing/**',
      '**/testing.ts',
      '**/*.test.{ts,tsx}',
    ],
    rules: { 'no-restricted-syntax': ['error', COMMAND_CALL] },
  },
  {
    files: ['src/app/**/*.{ts,tsx}', 'src/main.tsx'],
    rules: restrict({
      regex: '^(\\.\\./)*(\\./)?features/[^/]+/(?!(testing|lazy|api)$).+',
      message: 'Import a feature through its index.ts.',
    }),
  },
  { files: ['src/features/*/*.{ts,tsx}'], rules: restrict(APP, intoFeature(0)) },
  { files: ['src/features/*/*/*.{ts,tsx}'], rules: restrict(APP, intoFeature(1)) },
  { files: ['src/features/*/*/*/*.{ts,tsx}'], rules: restrict(APP, intoFeature(2)) },
  { files: ['src/session/**/*.{ts,tsx}'], rules: restrict(APP, FEATURES) },
  {
    files: ['src/components/**/*.{ts,tsx}', 'src/services/**/*.{ts,tsx}'],
    rules: restrict(APP, FEATURES, {
      regex: '^(\\.\\./)+session(/|$)',
      message: 'session/ sits above this layer.',
    }),
  },
);
