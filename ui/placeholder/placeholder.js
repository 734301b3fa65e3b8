// Stand-in page until the user interface is built: it proves the bridge by
// asking the core for its system information and shows the deep links the
// core hands over.

function report(line) {
  // Hosts that forward the console (tests, benchmarks) see the page's
  // progress here.
  console.log(`orlentic-page: ${line}`);
}

function start(bridge) {
  bridge.listen('deep-link://new-url', (urls) => {
    document.getElementById('deep-link').textContent = urls.join(' ');
    report(`deep-link ${JSON.stringify(urls)}`);
  });

  bridge
    .invoke('telemetry_get_system_info', {})
    .then((info) => {
      document.getElementById('system-info').textContent = `${info.os} ${info.arch} ${info.app_version}`;
      report(`ready ${JSON.stringify(info)}`);
    })
    .catch((error) => report(`invoke failed ${String(error)}`));
}

// The second animation frame comes after the first one was drawn.
requestAnimationFrame(() => requestAnimationFrame(() => report('painted')));

// A bare web view (the benchmark's baseline) has no bridge.
if (window.orlentic) start(window.orlentic);
