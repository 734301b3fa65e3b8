#pragma once
// The start of the page probes the desktop tests hand the window.

namespace desktoptest {

// What every probe starts with: waiting, polling and the two shots of a view.
inline constexpr const char* kProbeHead = R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  // A view that never comes ends the walk, and says which; a busy machine
  // can take tens of seconds to show one.
  const until = async (check, what) => {
    for (let i = 0; i < 900; i++) {
      if (check()) return;
      await pause(100);
    }
    console.log('orlentic-shot: gave up waiting for ' + what);
    throw new Error(what);
  };
  const $ = (selector) => document.querySelector(selector);
  const shot = async (name) => {
    for (const dark of [false, true]) {
      document.documentElement.classList.toggle('dark', dark);
      await pause(600);
      console.log('orlentic-shot: ' + name + (dark ? '-dark' : '-light'));
      await pause(1500);
    }
    document.documentElement.classList.remove('dark');
  };
  const button = (label) => [...document.querySelectorAll('button')].find((b) => b.getAttribute('aria-label') === label || b.title === label);
  // A resize can go unanswered on a busy display, as the program's own
  // layout sizing knows: ask again until the page has the new width.
  const size = async (width, height) => {
    for (let attempt = 0; attempt < 5; attempt++) {
      await window.orlentic.invoke('plugin:window|set_size', { label: 'main', width, height });
      for (let i = 0; i < 20 && window.innerWidth !== width; i++) await pause(100);
      if (window.innerWidth === width) return;
    }
  };
  await until(() => window.orlentic, 'the bridge');
)";

}  // namespace desktoptest
