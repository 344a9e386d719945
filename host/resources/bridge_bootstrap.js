// Connects the page to the host's `ipc` object (after qwebchannel.js) and exposes
// window.__ZAVO_IPC__: call(name, argsJson) -> Promise<{ok, payload}>, subscribe(handler).
(function () {
  'use strict';
  if (window.__ZAVO_IPC__) return;
  var pending = new Map();
  var handlers = new Set();
  var nextId = 1;
  var ready = new Promise(function (resolve) {
    function connect() {
      new QWebChannel(qt.webChannelTransport, function (channel) {
        var ipc = channel.objects.ipc;
        ipc.reply.connect(function (callId, ok, payload) {
          var settle = pending.get(callId);
          if (!settle) return;
          pending.delete(callId);
          settle({ ok: ok, payload: payload });
        });
        ipc.event.connect(function (name, payload) {
          handlers.forEach(function (handler) {
            try {
              handler(name, payload);
            } catch (e) {
              console.error(e);
            }
          });
        });
        resolve(ipc);
      });
    }
    if (window.qt && window.qt.webChannelTransport) {
      connect();
    } else {
      var tries = 0;
      (function wait() {
        if (window.qt && window.qt.webChannelTransport) return connect();
        if (++tries > 1000) return console.error('zavo: the bridge transport never appeared');
        setTimeout(wait, 5);
      })();
    }
  });
  Object.defineProperty(window, '__ZAVO_IPC__', {
    value: Object.freeze({
      call: function (name, argsJson) {
        return ready.then(function (ipc) {
          return new Promise(function (resolve) {
            var id = nextId++;
            if (nextId > 0x7fffffff) nextId = 1;
            pending.set(id, resolve);
            ipc.invoke(id, String(name), String(argsJson));
          });
        });
      },
      subscribe: function (handler) {
        handlers.add(handler);
        return function () {
          handlers.delete(handler);
        };
      },
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
})();
