(function () {
  function deepFreeze(value) {
    if (value !== null && typeof value === 'object') {
      for (const key of Reflect.ownKeys(value)) deepFreeze(value[key]);
      Object.freeze(value);
    }
    return value;
  }
  Object.defineProperty(window.__KELVO_INTERNALS__, '__KELVO_PATTERN__', {
    value: deepFreeze(__TEMPLATE_pattern__),
  });
})();
