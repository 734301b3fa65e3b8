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

// The faces the first frames' text is set in: the sans face's Latin file and
// the monospaced one's regular weight (the keyboard hints of the expanded
// layout).
const firstFrameFonts = [
  /^assets\/inter-latin-wght-normal-[^/]+\.woff2$/,
  /^assets\/ibm-plex-mono-latin-400-normal-[^/]+\.woff2$/,
];

// The frame the document holds paints once its stylesheet is in, and its
// text is laid out again when its fonts come. The stylesheet goes first, ahead
// of the module and its preloads, whose files the program serves one by one
// on the thread that serves the stylesheet too; and the frame's fonts are
// asked for with it, rather than only once the first layout finds they are
// needed, so that they are in by that layout.
function firstPaintHead(html, fileNames) {
  const sheet = html.match(/<link rel="stylesheet"[^>]*>\s*/);
  if (!sheet || !html.includes('<script type="module"')) return html;
  const fonts = firstFrameFonts
    .map((pattern) => fileNames.find((name) => pattern.test(name)))
    .filter((name) => name !== undefined)
    .map((name) => `<link rel="preload" as="font" type="font/woff2" crossorigin href="/${name}">\n    `)
    .join('');
  const rest = html.replace(sheet[0], '');
  const at = rest.indexOf('<script type="module"');
  return `${rest.slice(0, at)}${sheet[0].trim()}\n    ${fonts}${rest.slice(at)}`;
}

export function framesPlugin() {
  let outDir = '';
  return {
    name: 'orlentic-first-frames',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (html, ctx) =>
        firstPaintHead(
          html.replace('<script type="module" crossorigin', '<script type="module" async crossorigin'),
          Object.keys(ctx.bundle ?? {}),
        ),
    },
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    closeBundle() {
      execFileSync(process.execPath, [script, outDir], { stdio: 'inherit' });
    },
  };
}
