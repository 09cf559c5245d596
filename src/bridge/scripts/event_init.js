Object.defineProperty(window, '__LISTENERS_FUNCTION__', {
  value: (eventData, ids) => {
    const records = window['__LISTENERS_OBJECT__'];
    const listeners = (records && records[eventData.event]) || [];
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        window.__KELVO_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  },
});
