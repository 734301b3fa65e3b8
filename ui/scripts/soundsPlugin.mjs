// Puts the generated sounds at /sounds/ in the web build (unhashed: the
// sound player and the asset list name them by path) and serves them in
// the development server.
import { SOUNDS } from './sounds.mjs';

export function soundsPlugin() {
  return {
    name: 'orlentic-sounds',
    generateBundle() {
      for (const [name, make] of Object.entries(SOUNDS)) {
        this.emitFile({ type: 'asset', fileName: `sounds/${name}`, source: make() });
      }
    },
    configureServer(server) {
      server.middlewares.use((request, response, next) => {
        const name = /^\/sounds\/([a-z]+\.wav)$/.exec(request.url ?? '')?.[1];
        if (!name || !Object.hasOwn(SOUNDS, name)) return next();
        response.setHeader('Content-Type', 'audio/wav');
        response.end(SOUNDS[name]());
      });
    },
  };
}
