// Draws the main window's first frames into the web build once it is
// written (scripts/prerenderFrames.mjs, in a process of its own, as it sets
// up a window of its own for the page's modules).
import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const script = join(dirname(fileURLToPath(import.meta.url)), 'prerenderFrames.mjs');

export function framesPlugin() {
  let outDir = '';
  return {
    name: 'orlentic-first-frames',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      execFileSync(process.execPath, [script, outDir], { stdio: 'inherit' });
    },
  };
}
