import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import tailwindcss from '@tailwindcss/vite';
import { framesPlugin } from './scripts/framesPlugin.mjs';
import { soundsPlugin } from './scripts/soundsPlugin.mjs';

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
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    testTimeout: 20000,
  },
});
