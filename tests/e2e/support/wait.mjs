// The tests' one way to wait, the script side of the family the core's tests
// use (core/tests/support/wait.h) and the desktop probes' `until`: asks
// `check`, which may answer a promise, every `step` ms until it answers
// something truthy, and answers that; after `timeout` ms it fails naming
// what it waited for, so that a test's failure says which step never came.
export async function waitFor(check, what, timeout = 15000, { step = 100, who = '' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${who ? `${who}: ` : ''}timed out waiting for ${what} after ${timeout} ms`);
    await new Promise((resolve) => setTimeout(resolve, step));
  }
}
