(function () {
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const internals = window.__KELVO_INTERNALS__;
  const callbacks = new Map();

  function define(name, value) {
    Object.defineProperty(internals, name, { value });
  }

  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
  }

  define('convertFileSrc', (filePath, protocol = 'asset') => {
    const path = encodeURIComponent(filePath);
    // Windows serves custom protocols under a virtual host; elsewhere each
    // protocol is its own URL scheme.
    return osName === 'windows'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  });

  define('transformCallback', (callback, once = false) => {
    const id = randomId();
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  });

  define('unregisterCallback', (id) => {
    callbacks.delete(id);
  });

  define('runCallback', (id, data) => {
    const callback = callbacks.get(id);
    if (callback) {
      return callback(data);
    }
    console.warn(
      `[KELVO] Couldn't find callback id ${id}. This can happen when the page is reloaded while the application is still running an asynchronous operation.`,
    );
    return undefined;
  });

  define('callbacks', callbacks);

  const queue = [];
  let waiting = false;

  function flushWhenReady() {
    if (typeof internals.ipc === 'function') {
      waiting = false;
      for (const message of queue.splice(0)) internals.ipc(message);
    } else {
      setTimeout(flushWhenReady, 50);
    }
  }

  function send(message) {
    if (typeof internals.ipc === 'function') {
      internals.ipc(message);
      return;
    }
    queue.push(message);
    if (!waiting) {
      waiting = true;
      flushWhenReady();
    }
  }

  define('invoke', (cmd, payload = {}, options) => new Promise((resolve, reject) => {
    const callback = internals.transformCallback((result) => {
      resolve(result);
      internals.unregisterCallback(error);
    }, true);
    const error = internals.transformCallback((e) => {
      reject(e);
      internals.unregisterCallback(callback);
    }, true);
    send({ cmd, callback, error, payload, options });
  }));
})();
