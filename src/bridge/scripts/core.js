(function () {
  const osName = __TEMPLATE_os_name__;
  const protocolScheme = __TEMPLATE_protocol_scheme__;
  const internals = window.__KELVO_INTERNALS__;
  const callbacks = new Map();
  // Taken at document start: a page that replaces these built-ins later
  // neither changes how calls are made nor sees what passes through them.
  // Each is bound to the registry itself: the engine calls such a function
  // as fast as the method, where one bound to `call` costs over a tenth of a
  // microsecond a call, which an emit pays for each listener.
  const registryGet = Map.prototype.get.bind(callbacks);
  const registrySet = Map.prototype.set.bind(callbacks);
  const registryDelete = Map.prototype.delete.bind(callbacks);
  const PromiseOf = Promise;
  const Uint32ArrayOf = Uint32Array;
  const getRandomValues = window.crypto.getRandomValues.bind(window.crypto);
  const encode = encodeURIComponent;
  const later = setTimeout.bind(window);

  function define(name, value) {
    Object.defineProperty(internals, name, { value });
  }

  // One buffer for every id: no array is made per call.
  const idBuffer = new Uint32ArrayOf(1);
  function randomId() {
    getRandomValues(idBuffer);
    return idBuffer[0];
  }

  define('convertFileSrc', (filePath, protocol = 'asset') => {
    const path = encode(filePath);
    // Windows serves custom protocols under a virtual host; elsewhere each
    // protocol is its own URL scheme.
    return osName === 'windows'
      ? `${protocolScheme}://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  });

  define('transformCallback', (callback, once = false) => {
    const id = randomId();
    registrySet(id, (data) => {
      if (once) registryDelete(id);
      return callback && callback(data);
    });
    return id;
  });

  define('unregisterCallback', (id) => {
    registryDelete(id);
  });

  define('runCallback', (id, data) => {
    const callback = registryGet(id);
    if (callback) {
      return callback(data);
    }
    console.warn(
      `[KELVO] Couldn't find callback id ${id}. This can happen when the page is reloaded while the application is still running an asynchronous operation.`,
    );
    return undefined;
  });

  define('callbacks', callbacks);

  // Calls waiting for `ipc`, oldest first; a record without a prototype, so
  // that no setter of the page runs as one is queued.
  const queue = { __proto__: null };
  let head = 0;
  let tail = 0;
  let waiting = false;

  function flushWhenReady() {
    if (typeof internals.ipc === 'function') {
      waiting = false;
      while (head < tail) {
        const message = queue[head];
        delete queue[head++];
        internals.ipc(message);
      }
    } else {
      later(flushWhenReady, 50);
    }
  }

  function send(message) {
    if (typeof internals.ipc === 'function') {
      internals.ipc(message);
      return;
    }
    queue[tail++] = message;
    if (!waiting) {
      waiting = true;
      flushWhenReady();
    }
  }

  // Both of a call's ids in one draw; the pair's callbacks each drop the
  // other once either runs, as the once-callbacks above would.
  const idPair = new Uint32ArrayOf(2);

  // The default payload has no prototype, so no hook the page puts on
  // Object.prototype is handed it.
  define('invoke', (cmd, payload = { __proto__: null }, options) => new PromiseOf((resolve, reject) => {
    getRandomValues(idPair);
    const callback = idPair[0];
    const error = idPair[1];
    registrySet(callback, (result) => {
      registryDelete(callback);
      registryDelete(error);
      resolve(result);
    });
    registrySet(error, (e) => {
      registryDelete(error);
      registryDelete(callback);
      reject(e);
    });
    send({ __proto__: null, cmd, callback, error, payload, options });
  }));
})();
