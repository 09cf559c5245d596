{
  const records = window['__LISTENERS_OBJECT__'] || {};
  const listeners = records[__EVENT_ARG__];
  if (listeners) {
    const listener = listeners[__EVENT_ID_ARG__];
    if (listener) window.__KELVO_INTERNALS__.unregisterCallback(listener.handlerId);
  }
}
