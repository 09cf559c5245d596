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
  const parse = JSON.parse;
  const slice = uncurry(String.prototype.slice);
  const typedJoin = uncurry(getPrototypeOf(Uint8Array.prototype).join);
  const MapProto = Map.prototype;
  const Uint8ArrayProto = Uint8Array.prototype;
  const ArrayBufferProto = ArrayBuffer.prototype;
  const Uint8ArrayOf = Uint8Array;

  // Which of Map, Uint8Array and ArrayBuffer `value` is an instance of, as
  // instanceof tells, without looking up the page's Symbol.hasInstance; one
  // walk up the prototype chain.
  function kindOf(value) {
    if ((typeof value !== 'object' && typeof value !== 'function') || value === null) return null;
    for (let p = getPrototypeOf(value); p !== null; p = getPrototypeOf(p)) {
      if (p === MapProto || p === Uint8ArrayProto || p === ArrayBufferProto) return p;
    }
    return null;
  }

  // A data member, as an object literal makes it: no setter of a prototype runs.
  function put(target, key, value) {
    defineProperty(target, key, { __proto__: null, value, writable: true, enumerable: true, configurable: true });
  }

  // The bytes as an array of numbers; join reads the array's own length and
  // elements, and parse makes a plain array without setting members.
  function numbers(bytes) {
    return parse('[' + typedJoin(bytes, ',') + ']');
  }

  function replacer(_key, value) {
    const kind = kindOf(value);
    if (kind === MapProto) {
      const out = {};
      mapForEach(value, (v, k) => put(out, k, v));
      return out;
    }
    if (kind === Uint8ArrayProto) {
      return numbers(value);
    }
    if (kind === ArrayBufferProto) {
      return numbers(new Uint8ArrayOf(value));
    }
    if (typeof value === 'object' && value !== null && '__KELVO_TO_IPC_KEY__' in value) {
      return value['__KELVO_TO_IPC_KEY__']();
    }
    return value;
  }

  const serialize = (message) => {
    if (kindOf(message) === ArrayBufferProto || isView(message) || isArray(message)) {
      return { __proto__: null, contentType: 'application/octet-stream', data: message };
    }
    return { __proto__: null, contentType: 'application/json', data: stringify(message, replacer) };
  };

  // The text of `value` as member `key` of a record written by `serialize`,
  // for a caller that writes the record's members itself: the hooks see the
  // same key and value as they would there. Undefined when the member would
  // be left out (undefined, a function, a symbol, or a hook answering one).
  // The replacer leaves strings, numbers, booleans and null as they are.
  function member(key, value) {
    const type = typeof value;
    if (type === 'string' || type === 'number' || type === 'boolean' || value === null) return stringify(value);
    const text = stringify({ __proto__: null, [key]: value }, replacer);
    return text === '{}' ? undefined : slice(text, stringify(key).length + 2, -1);
  }
  defineProperty(serialize, 'member', { __proto__: null, value: member });
  return serialize;
})()
