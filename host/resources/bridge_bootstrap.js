// Connects the page to the host's `ipc` object (after qwebchannel.js) and exposes
// window.__ZAVO_IPC__: call(name, argsJson) -> Promise<{ok, payload}>, subscribe(handler).
(function () {
  'use strict';
  if (window.__ZAVO_IPC__) return;
  var pending = new Map();
  var handlers = new Set();
  var nextId = 1;
  // A long argument text leaves in pieces, one message per task, so that no message of many
  // megabytes holds this page (which meanwhile handles the tray's clicks) or the host's event loop
  // while it is written and read; the host joins the pieces when the call's invoke brings the last
  // one. Calls leave in the order they were made: one made meanwhile waits behind the long one.
  var PIECE = 1 << 20;
  var outbox = [];
  var sendingPieces = false;
  var nextPiece = new MessageChannel();
  function sendPieces(ipc) {
    while (outbox.length > 0) {
      var call = outbox[0];
      if (call.text.length - call.sent <= PIECE) {
        outbox.shift();
        ipc.invoke(call.id, call.name, call.sent === 0 ? call.text : call.text.slice(call.sent));
        continue;
      }
      var end = call.sent + PIECE;
      var unit = call.text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1; // a surrogate pair stays in one piece
      ipc.invokePart(call.id, call.text.slice(call.sent, end));
      call.sent = end;
      nextPiece.port1.onmessage = function () {
        sendPieces(ipc);
      };
      nextPiece.port2.postMessage(null);
      return;
    }
    sendingPieces = false;
  }
  function send(ipc, id, name, text) {
    if (!sendingPieces && text.length <= PIECE) {
      ipc.invoke(id, name, text);
      return;
    }
    outbox.push({ id: id, name: name, text: text, sent: 0 });
    if (!sendingPieces) {
      sendingPieces = true;
      sendPieces(ipc);
    }
  }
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
            send(ipc, id, String(name), String(argsJson));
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
