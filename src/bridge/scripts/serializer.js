(() => {
  // Taken at document start, before any script of the page has run, so that a
  // page's later replacements neither change how a call is written nor get to
  // see a value that is not the page's own. Only the page's values (and its
  // toJSON and __KELVO_TO_IPC_KEY__ hooks) are ever handed to page code.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const stringify = JSON.stringify;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const getPrototypeOf = Object.getPrototypeOf;
  const defineProperty = Object.defineProperty;
  const mapForEach = uncurry(Map.prototype.forEach);
  const typedLength = uncurry(Object.getOwnPropertyDescriptor(
    getPrototypeOf(Uint8Array.prototype), 'length').get);
  const MapProto = Map.prototype;
  const Uint8ArrayProto = Uint8Array.prototype;
  const ArrayBufferProto = ArrayBuffer.prototype;
  const Uint8ArrayOf = Uint8Array;

  // `value instanceof C` without looking up the page's Symbol.hasInstance.
  function isInstance(value, proto) {
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return false;
    for (let p = getPrototypeOf(value); p !== null; p = getPrototypeOf(p)) {
      if (p === proto) return true;
    }
    return false;
  }

  // A data member, as an object literal makes it: no setter of a prototype runs.
  function put(target, key, value) {
    defineProperty(target, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
  }

  function numbers(bytes) {
    const out = [];
    const n = typedLength(bytes);
    for (let i = 0; i < n; i++) put(out, i, bytes[i]);
    return out;
  }

  function replacer(_key, value) {
    if (isInstance(value, MapProto)) {
      const out = {};
      mapForEach(value, (v, k) => put(out, k, v));
      return out;
    }
    if (isInstance(value, Uint8ArrayProto)) {
      return numbers(value);
    }
    if (isInstance(value, ArrayBufferProto)) {
      return numbers(new Uint8ArrayOf(value));
    }
    if (typeof value === 'object' && value !== null && '__KELVO_TO_IPC_KEY__' in value) {
      return value['__KELVO_TO_IPC_KEY__']();
    }
    return value;
  }

  return (message) => {
    if (isInstance(message, ArrayBufferProto) || isView(message) || isArray(message)) {
      return { __proto__: null, contentType: 'application/octet-stream', data: message };
    }
    return { __proto__: null, contentType: 'application/json', data: stringify(message, replacer) };
  };
})()
