// The page's side of the command bridge inside the program's web view:
// invoke(name, args) answers with the command's result or rejects with its
// error text; listen(event, cb) receives the core's events.
(() => {
  'use strict';
  const channel = window.webkit.messageHandlers.orlentic;
  const listeners = new Map();
  // How many of each event reached the page, listened to or not.
  const delivered = new Map();

  function invoke(name, args) {
    const request = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
    return channel.postMessage(request).then((reply) => {
      // {"id", "ok": result} or {"id", "err": text}, as on every transport.
      const answer = JSON.parse(reply);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    });
  }

  // The core sends its costly events (levels, the SIP trace) only while the
  // page listens: it is told of the first listener of an event and the last.
  function announce(command, event) {
    invoke(command, { event }).catch(() => {});
  }

  function listen(event, callback) {
    let callbacks = listeners.get(event);
    if (!callbacks) {
      callbacks = new Set();
      listeners.set(event, callbacks);
    }
    callbacks.add(callback);
    if (callbacks.size === 1) announce('plugin:event|listen', event);
    return () => {
      if (!callbacks.delete(callback)) return;
      if (callbacks.size === 0 && listeners.get(event) === callbacks) {
        listeners.delete(event);
        announce('plugin:event|unlisten', event);
      }
    };
  }

  function dispatch(event, payload) {
    delivered.set(event, (delivered.get(event) ?? 0) + 1);
    const callbacks = listeners.get(event);
    if (!callbacks) return;
    for (const callback of [...callbacks]) {
      try {
        callback(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  // The core calls this with the event's name and its payload as JSON text.
  function deliver(event, payloadText) {
    dispatch(event, listeners.has(event) ? JSON.parse(payloadText) : undefined);
  }

  // Or, for an event the page draws in steps (levels), with those that came
  // since the last step: their payloads as the text of one JSON array.
  function deliverEach(event, payloadsText) {
    for (const payload of JSON.parse(payloadsText)) dispatch(event, payload);
  }

  Object.defineProperty(window, '__orlentic_deliver', { value: deliver });
  Object.defineProperty(window, '__orlentic_deliver_each', { value: deliverEach });
  Object.defineProperty(window, '__orlentic_delivered', { value: (event) => delivered.get(event) ?? 0 });
  Object.defineProperty(window, 'orlentic', { value: Object.freeze({ invoke, listen }) });
})();
