// The page's side of the command bridge inside the program's web view:
// invoke(name, args) answers with the command's result or rejects with its
// error text; listen(event, cb) receives the core's events.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.orlentic;
  const listeners = new Map();

  function invoke(name, args) {
    const request = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    return channel.postMessage(request).then((reply) => {
      // {"id", "ok": result} or {"id", "err": text}, as on every transport.
      const answer = JSON.parse(reply);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    });
  }

  function listen(event, callback) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(callback);
    return () => listeners.get(event)?.delete(callback);
  }

  // The core calls this with the event's name and its payload as JSON text.
  function deliver(event, payloadText) {
    const callbacks = listeners.get(event);
    if (!callbacks) return;
    const payload = JSON.parse(payloadText);
    for (const callback of [...callbacks]) {
      try {
        callback(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, '__orlentic_deliver', { value: deliver });
  Object.defineProperty(window, 'orlentic', { value: Object.freeze({ invoke, listen }) });
})();
