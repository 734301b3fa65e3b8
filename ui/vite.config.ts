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
    // A file's own VM context inside a long-lived worker keeps each file's
    // modules and page apart, as a process per file would, for less than
    // half the processor time. ESLint and knip load CommonJS packages
    // that a VM context cannot, so the guards that run them keep a process.
    projects: [
      {
        extends: true,
        test: { name: 'screens', pool: 'vmThreads', include: ['src/**/*.test.ts', 'src/**/*.test.tsx'], exclude: lintRunners },
      },
      { extends: true, test: { name: 'guards', pool: 'forks', include: lintRunners } },
    ],
  },
});
