// The tests' and the benchmark's view of the interface in the program's
// window, written to the console: the look of the frame the program served
// in the document, when the frame is first drawn and which screen it holds
// then, each look it takes after that (layout and theme), when its fonts are
// in, what the core answered, and the deep links the page receives.
(() => {
  const report = (line) => console.log(`orlentic-page: ${line}`);
  const frame = () => document.querySelector('[data-layout]');
  const afterNextFrame = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
  const drawn = new Promise((resolve) => {
    const check = () => (frame() ? resolve() : requestAnimationFrame(check));
    check();
  });
  const look = () =>
    `${frame()?.dataset.layout ?? 'none'} ${document.documentElement.classList.contains('dark') ? 'dark' : 'light'}`;
  // When the web view began the navigation (ms since the epoch), so that the
  // benchmark can part the launch into the program's start and the page's.
  report(`navigation ${performance.timeOrigin}`);
  // The home route's screen (welcome, home-expanded, home-compact).
  const view = () => document.querySelector('#root [data-view]')?.dataset.view ?? 'none';
  // When the page's stylesheet had come (ms after the navigation).
  let styled = '-';
  const sheet = document.querySelector('link[rel="stylesheet"]');
  const watchSheet = () => {
    if (!sheet || sheet.sheet) styled = sheet ? Math.round(performance.now()) : 'none';
    else setTimeout(watchSheet, 1);
  };
  watchSheet();
  // Run once the document is parsed: a frame found now came with it.
  if (frame()) report(`served ${look()}`);
  report(`served view ${view()} ${document.visibilityState}`);
  let lastLook = '';
  const reportLook = () => {
    const now = look();
    if (now !== lastLook) afterNextFrame(() => report(`look ${(lastLook = now)}`));
  };
  // `drawn` settles in the frame that first holds the layout, before that
  // frame is drawn; the next frame's callback comes once it is on screen,
  // which is where the bare window's page reports its own first frame.
  drawn.then(() =>
    requestAnimationFrame(() => {
      report('painted');
      // When the document had come and been parsed by the first paint (ms
      // after the navigation), and whether the page's script had drawn yet:
      // the benchmark's account of what stands before that paint.
      const doc = performance.getEntriesByType('navigation')[0];
      const ms = (t) => (t ? Math.round(t) : '-');
      report(
        `painted after ${ms(performance.now())} ms: document ${ms(doc?.responseEnd)}, parsed ${ms(doc?.domInteractive)}, ` +
          `stylesheet ${styled}, fonts ${document.fonts.status}, ` +
          `script ${document.querySelector('[data-first-frame]') ? 'not yet drawn' : 'drawn'}`,
      );
      report(`painted view ${view()}`);
      reportLook();
      new MutationObserver(reportLook).observe(document.documentElement, {
        attributes: true,
        subtree: true,
        attributeFilter: ['class', 'data-layout'],
      });
      document.fonts.ready.then(() => afterNextFrame(() => report('settled')));
    }),
  );
  if (!window.orlentic) return;
  window.orlentic.listen('deep-link://new-url', (urls) => report(`deep-link ${JSON.stringify(urls)}`));
  window.orlentic.invoke('telemetry_get_system_info', {}).then(
    (info) => report(`ready ${JSON.stringify(info)}`),
    (error) => report(`invoke failed ${String(error)}`),
  );
})();
