Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (s) => __RAW_post_message__(s),
  }),
});
