// Draws the main window's first frames into the web build once it is
// written (scripts/prerenderFrames.mjs, in a process of its own, as it sets
// up a window of its own for the page's modules), and loads the page's
// module without holding back the document: a deferred module runs before
// the document counts as loaded, so the frame it holds would wait for the
// module's parse and run.
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'prerenderFrames.mjs');

export function framesPlugin() {
  let outDir = '';
  return {
    name: 'orlentic-first-frames',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace('<script type="module" crossorigin', '<script type="module" async crossorigin'),
    },
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      execFileSync(process.execPath, [script, outDir], { stdio: 'inherit' });
    },
  };
}
