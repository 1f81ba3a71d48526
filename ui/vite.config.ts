import { defineConfig } from 'vitest/config';

// The native build embeds dist/: the page's script with its libraries in a chunk of their own,
// one style sheet, no inline script (the page's content security policy allows 'self' only).
export default defineConfig({
  base: '/',
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    sourcemap: false,
    rollupOptions: {
      // React's "use client" markers mean nothing to a page without server rendering.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
      output: {
        manualChunks: (id) => (id.includes('node_modules') ? 'vendor' : undefined),
      },
    },
  },
  test: {
    include: ['src/**/*.test.{ts,tsx}'],
    environment: 'node',
    restoreMocks: true,
    // The machine that runs the suite may be busy with other builds: a slow render is not a fault.
    testTimeout: 20_000,
  },
});
