Object.defineProperty(window, '__LISTENERS_FUNCTION__', {
  value: (eventData, ids) => {
    const records = window['__LISTENERS_OBJECT__'];
    const listeners = (records && records[eventData.event]) || [];
    // Read once, not once a listener: neither member can be replaced or removed.
    const runCallback = window.__KELVO_INTERNALS__.runCallback;
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        runCallback(listener.handlerId, eventData);
      }
    }
  },
});
