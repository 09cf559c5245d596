(function () {
  // Taken now, before any script of the document can replace what it reaches.
  let send = null;
  try {
    const post = __RAW_post_message__;
    send = post;
  } catch (_) {
    // A document without the transport (some policies and runtime builds
    // withhold window.chrome.webview) keeps window.ipc: only its messages
    // fail, and every call that does not need them still works.
  }
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => {
        if (!send) throw new Error('this document has no message transport');
        send(s);
      },
    }),
  });
})();
