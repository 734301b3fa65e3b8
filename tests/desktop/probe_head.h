#pragma once
// The start of the page probes the desktop tests hand the window.

#include <string>

namespace desktoptest {

// Waits until the page is as it will stay before a view of it is taken;
// a probe that has `pause` defines it with this.
inline constexpr const char* kSettled = R"(  // The page as it will stay: its transitions and its animations that end
  // are over (a spinner's endless one goes on), and two frames are drawn
  // since (a page that is not shown draws none, hence the bound).
  const settled = async () => {
    const moving = () => document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity);
    for (let i = 0; i < 50 && moving(); i++) await pause(50);
    await Promise.race([new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))), pause(1000)]);
  };
)";

// The probes' one way to wait, the page's side of the tests' wait family
// (support/wait.h, tests/e2e/support/wait.mjs): asks `check`, which may
// answer a promise, every tenth of a second until it answers something
// truthy, and answers that. A busy machine can take tens of seconds to show
// a view, hence the bound. After it the wait names on the console what it
// waited for (as a shot the test cannot find, so the test's failure names
// it too) and ends the walk, since every later step would look at the wrong
// view; with `goOn` it answers the last value instead, for a probe that
// reports what it found. Needs `pause`.
inline constexpr const char* kUntil = R"(  const until = async (check, what, { bound = 90000, goOn = false } = {}) => {
    const end = Date.now() + bound;
    for (;;) {
      const value = await check();
      if (value) return value;
      if (Date.now() >= end) {
        console.log('orlentic-shot: gave up waiting for ' + what + ' after ' + bound + ' ms');
        if (goOn) return value;
        throw new Error('gave up waiting for ' + what);
      }
      await pause(100);
    }
  };
)";

// What every probe starts with: waiting, polling and the two shots of a view.
inline const std::string kProbeHead = std::string(R"((async () => {
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
)" + std::string(kUntil) + R"(  const $ = (selector) => document.querySelector(selector);
)" + std::string(kSettled) + R"(  // A view announced on the console stays until the test has saved it: the
  // test writes the view's name into the setting "test.shot_saved".
  const saved = async (tag) => {
    for (let i = 0; i < 1800; i++) {
      if ((await window.orlentic.invoke('get_setting', { key: 'test.shot_saved' })) === tag) return;
      await pause(50);
    }
    console.log('orlentic-shot: gave up waiting for the test to save ' + tag);
    throw new Error(tag);
  };
  const shot = async (name) => {
    for (const dark of [false, true]) {
      document.documentElement.classList.toggle('dark', dark);
      await settled();
      const tag = name + (dark ? '-dark' : '-light');
      console.log('orlentic-shot: ' + tag);
      await saved(tag);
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
)");

}  // namespace desktoptest
