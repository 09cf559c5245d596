(function () {
  // Taken now, before any script of the document can replace what it reaches.
  const post = __RAW_post_message__;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (s) => {
        post(s);
      },
    }),
  });
})();
