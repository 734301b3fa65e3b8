import './index.css';

// The document the program serves holds the window's first frame. The page's
// modules are parsed and run once that frame has painted: they would
// otherwise hold the page's thread, and the paint with it. A hidden page (the
// window started minimised) paints no frame and waits for none, and a frame
// that never comes holds the start back for half a second at most.
function afterFirstPaint(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === 'hidden') {
      resolve();
      return;
    }
    const go = () => {
      document.removeEventListener('visibilitychange', go);
      resolve();
    };
    document.addEventListener('visibilitychange', go);
    requestAnimationFrame(() => setTimeout(go, 0));
    setTimeout(go, 500);
  });
}

await afterFirstPaint();
await import('./start');
