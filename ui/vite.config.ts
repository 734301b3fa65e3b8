import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { framesPlugin } from './scripts/framesPlugin.mjs';
import { soundsPlugin } from './scripts/soundsPlugin.mjs';

// The guards that run the lint and knip on snippets of source.
const lintRunners = ['src/layerGuard.test.ts', 'src/lintGuard.test.ts'];

// The program serves dist/ from its own scheme at the root, so assets are
// addressed from "/" (index.html, /assets/…, /sounds/…).
export default defineConfig({
  base: '/',
  plugins: [react(), tailwindcss(), soundsPlugin(), framesPlugin()],
  // The texts load as JSON.parse of one string, which the web view reads far
  // faster than the same data written as script.
  json: { stringify: true, namedExports: false },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts are files of their own, never data: URLs inside the style sheet.
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 1024,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    testTimeout: 20000,
    // The screens' files share their worker's page and modules: evaluating
    // React, testing-library and the app again for each file took half the
    // processor time, and the setup puts back after each test what a new
    // page load would have. The guards keep ESLint and knip, which no
    // screen needs, in a process of their own.
    projects: [
      {
        extends: true,
        test: { name: 'screens', pool: 'threads', isolate: false, include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], exclude: lintRunners },
      },
      { extends: true, test: { name: 'guards', pool: 'forks', include: lintRunners } },
    ],
  },
});
