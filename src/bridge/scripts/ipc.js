(function () {
  const pattern = window.__KELVO_INTERNALS__.__KELVO_PATTERN__.pattern;
  const isolationOrigin = __TEMPLATE_isolation_origin__;
  void isolationOrigin;
  Object.defineProperty(window.__KELVO_INTERNALS__, 'ipc', {
    value: Object.freeze((message) => {
      if (pattern === 'brownfield') {
        window.__KELVO_INTERNALS__.postMessage(message);
      } else {
        console.error('unsupported bridge pattern', pattern);
      }
    }),
  });
})();
