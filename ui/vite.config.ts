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
        // The block editor and what only it uses load with the meeting page, not at start-up.
        manualChunks: (id, { getModuleInfo }) => {
          if (!id.includes('node_modules')) return undefined;
          const seen = new Set<string>();
          const startUp = (module: string): boolean => {
            if (seen.has(module)) return false;
            seen.add(module);
            if (/node_modules\/@blocknote\//.test(module)) return false;
            const info = getModuleInfo(module);
            if (!info) return false;
            if (info.isEntry) return true;
            return info.importers.some(startUp);
          };
          return startUp(id) ? 'vendor' : undefined;
        },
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
