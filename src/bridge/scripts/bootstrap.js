Object.defineProperty(window, 'isKelvo', { value: true });
if (!window.__KELVO_INTERNALS__) {
  const internals = {};
  Object.defineProperty(internals, 'plugins', { value: {} });
  Object.defineProperty(window, '__KELVO_INTERNALS__', { value: internals });
}
