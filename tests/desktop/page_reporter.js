// The tests' and the benchmark's view of the interface in the program's
// window, written to the console: when the frame is drawn (and in which
// layout), when its fonts are in, what the core answered, and the deep links
// the page receives.
(() => {
  const report = (line) => console.log(`orlentic-page: ${line}`);
  const frame = () => document.querySelector('[data-layout]');
  const afterNextFrame = (fn) => requestAnimationFrame(() => requestAnimationFrame(fn));
  const drawn = new Promise((resolve) => {
    const check = () => (frame() ? resolve() : requestAnimationFrame(check));
    check();
  });
  drawn.then(() =>
    afterNextFrame(() => {
      report(`painted ${frame().dataset.layout} ${document.documentElement.classList.contains('dark') ? 'dark' : 'light'}`);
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
