// Writes the main window's first frames (src/frame.tsx) into a web build:
// `node scripts/prerenderFrames.mjs <dist>`. The page's modules load as in
// the unit tests, under a jsdom window, through Vite's module runner, and
// draw into it as they do in the web view.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { JSDOM } from 'jsdom';
import { createServer } from 'vite';

const dist = process.argv[2];
if (!dist) throw new Error('usage: prerenderFrames.mjs <dist>');
const root = join(dirname(fileURLToPath(import.meta.url)), '..');

// The home route of the program's own page, with no web storage yet.
const dom = new JSDOM('<!doctype html><html lang="pt-BR"><body><div id="root"></div></body></html>', {
  url: 'http://localhost/index.html',
});
for (const key of Object.getOwnPropertyNames(dom.window)) {
  if (key in globalThis) continue;
  Object.defineProperty(globalThis, key, { configurable: true, writable: true, value: dom.window[key] });
}
for (const key of ['window', 'document', 'navigator', 'location', 'localStorage', 'sessionStorage'])
  Object.defineProperty(globalThis, key, { configurable: true, writable: true, value: dom.window[key] });
// A core that has not answered yet: the first frame is drawn before any answer.
dom.window.orlentic = { invoke: () => new Promise(() => {}), listen: () => () => {} };

const server = await createServer({
  root,
  configFile: join(root, 'vite.config.ts'),
  logLevel: 'warn',
  appType: 'custom',
  server: { middlewareMode: true, hmr: false, ws: false },
});
try {
  const frame = await server.ssrLoadModule('/src/frame.tsx');
  for (const mode of frame.FRAME_LAYOUTS)
    for (const theme of frame.FRAME_THEMES)
      for (const language of frame.FRAME_LANGUAGES)
        for (const screen of frame.FRAME_SCREENS) {
          const file = join(dist, frame.frameFile(mode, theme, language, screen));
          mkdirSync(dirname(file), { recursive: true });
          const { root: drawn, done } = await frame.renderFrame(mode, theme, language, screen);
          // Marked as the served frame, which the page's own first render replaces.
          drawn.firstElementChild?.setAttribute('data-first-frame', '');
          writeFileSync(file, drawn.innerHTML);
          done();
        }
} finally {
  await server.close();
}
