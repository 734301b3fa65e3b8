// The page's side of the command bridge in a browser driven by the test
// bridge: the same invoke(name, args) and listen(event, cb) as in the
// program's web view, carried over a WebSocket to the real core.
(() => {
  'use strict';
  const params = new URLSearchParams(location.search);
  const token = params.get('token') || sessionStorage.getItem('orlentic-bridge-token') || '';
  sessionStorage.setItem('orlentic-bridge-token', token);

  // The bridge answers window operations for the window this page stands for.
  const windowLabel = location.hash.startsWith('#/floating') ? 'floating-call' : 'main';
  const socket = new WebSocket(
    `ws://${location.host}/__bridge/ws?token=${encodeURIComponent(token)}&window=${windowLabel}`,
  );
  const opened = new Promise((resolve, reject) => {
    socket.addEventListener('open', resolve, { once: true });
    socket.addEventListener('error', () => reject('bridge connection failed'), { once: true });
  });
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  socket.addEventListener('message', (message) => {
    const data = JSON.parse(message.data);
    if (data.event !== undefined) {
      for (const callback of [...(listeners.get(data.event) || [])]) {
        try {
          callback(data.payload);
        } catch (error) {
          console.error(error);
        }
      }
      return;
    }
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    if ('err' in data) call.reject(data.err);
    else call.resolve(data.ok);
  });

  async function invoke(name, args) {
    await opened;
    const id = nextId++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      socket.send(JSON.stringify({ id, cmd: String(name), args: args === undefined ? {} : args }));
    });
  }

  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event)?.delete(callback);
  }

  Object.defineProperty(window, 'orlentic', { value: Object.freeze({ invoke, listen }) });
})();
