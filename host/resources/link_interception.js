// Clicked links that leave the app go to the system's opener: main button without Meta or Alt,
// inside an anchor with an address, target "_blank" (own or the base element's) or Ctrl/Shift
// held, scheme http, https, mailto or tel.
(function () {
  'use strict';
  var schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var node = event.target;
    var anchor = node && node.closest ? node.closest('a') : null;
    if (!anchor || !anchor.href) return;
    var base = document.querySelector('base[target]');
    var target = anchor.getAttribute('target') || (base ? base.getAttribute('target') : '');
    if (!(target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    var url;
    try {
      url = new URL(anchor.href);
    } catch (e) {
      return;
    }
    if (schemes.indexOf(url.protocol) < 0) return;
    event.preventDefault();
    var ipc = window.__ZAVO_IPC__;
    if (!ipc) return;
    ipc.call('plugin:opener|open_url', JSON.stringify({ url: url.href })).then(function (result) {
      if (!result.ok) console.error('zavo: opening a link failed:', result.payload);
    });
  });
})();
