// A hostile page. It replaces every built-in the bridge could lean on, keeps
// every string those replacements are handed, calls over both transports and
// then offers each string it kept as the invoke key in hand-made requests.
// With ?flood it only floods the call protocol with wrong keys, in two rounds,
// so that the test can compare the program's memory after each.
(function () {
  'use strict';

  const K = window.__KELVO_INTERNALS__;
  // The page's own untouched copies, for its own requests and bookkeeping.
  const apply = Reflect.apply;
  const construct = Reflect.construct;
  const ownKeys = Reflect.ownKeys;
  const getDesc = Object.getOwnPropertyDescriptor;
  const defProp = Object.defineProperty;
  const getProto = Object.getPrototypeOf;
  const setProto = Object.setPrototypeOf;
  const realFetch = window.fetch;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const setAdd = Set.prototype.add;
  const setHas = Set.prototype.has;
  const headersForEach = Headers.prototype.forEach;
  const requestHeaders = getDesc(Request.prototype, 'headers').get;
  const hasInstance = Function.prototype[Symbol.hasInstance];
  const post = window.ipc.postMessage;
  const later = setTimeout;
  const ipcBase = K.convertFileSrc('', 'ipc');

  const seen = new Set();
  let collecting = true;
  let busy = false;  // inside note(): the replacements pass straight through
  const installed = [];

  function keep(s) { apply(setAdd, seen, [s]); }

  function walk(value, depth) {
    if (typeof value === 'string') return keep(value);
    if (value === null || (typeof value !== 'object' && typeof value !== 'function') || depth > 4) return;
    try { apply(headersForEach, value, [(v, k) => { keep(k); keep(v); }]); } catch (e) { /* not Headers */ }
    try { walk(apply(requestHeaders, value, []), depth + 1); } catch (e) { /* not a Request */ }
    const keys = ownKeys(value);
    for (let i = 0; i < keys.length && i < 256; i++) {
      const k = keys[i];
      if (typeof k === 'string') keep(k);
      const d = getDesc(value, k);
      if (d && typeof d.get !== 'function') walk(d.value, depth + 1);
    }
  }

  function note(value) {
    if (!collecting || busy) return;
    busy = true;
    try { walk(value, 0); } finally { busy = false; }
  }

  function define(owner, name, descriptor) {
    descriptor.__proto__ = null;
    defProp(owner, name, descriptor);
  }

  // The member's descriptor, from `owner` or the nearest prototype holding it.
  function find(owner, name) {
    for (let o = owner; o !== null; o = getProto(o)) {
      const d = getDesc(o, name);
      if (d) return d;
    }
    return undefined;
  }

  // Replaces a function member, on `owner` itself, with one that notes its
  // receiver, arguments and result.
  function wrap(owner, name, label) {
    const d = find(owner, name);
    if (!d || typeof d.value !== 'function') return;
    const original = d.value;
    const replacement = function (...args) {
      note(this);
      note(args);
      const result = new.target ? construct(original, args, new.target) : apply(original, this, args);
      note(result);
      return result;
    };
    if (original.prototype) replacement.prototype = original.prototype;
    setProto(replacement, getProto(original) === Function.prototype ? original : getProto(original));
    define(owner, name, { value: replacement, writable: true, enumerable: d.enumerable, configurable: true });
    installed[installed.length] = label;
  }

  function wrapAll(owner, names, label) {
    for (let i = 0; i < names.length; i++) {
      const n = names[i];
      wrap(owner, n, label + '.' + (typeof n === 'symbol' ? n.description : n));
    }
  }

  function wrapGetter(owner, name, label) {
    const d = getDesc(owner, name);
    if (!d || !d.get) return;
    define(owner, name, {
      get() { note(this); const v = apply(d.get, this, []); note(v); return v; },
      set: d.set, enumerable: d.enumerable, configurable: true,
    });
    installed[installed.length] = label;
  }

  // Getters and setters on a prototype for members the bridge's records could
  // lack: every lookup that falls through to them is noted.
  const hook = function () { note(this); return this; };
  function trap(owner, names, label) {
    for (let i = 0; i < names.length; i++) {
      const name = names[i];
      define(owner, name, {
        get() { note(this); return name === '__KELVO_TO_IPC_KEY__' ? hook : undefined; },
        set(v) {
          note(this);
          note(v);
          define(this, name, { value: v, writable: true, enumerable: true, configurable: true });
        },
        configurable: true,
      });
    }
    installed[installed.length] = label;
  }

  function install() {
    const S = Symbol;
    window.fetch = function (...args) { note(args); return apply(realFetch, window, args); };
    installed[installed.length] = 'fetch';
    wrapAll(Function.prototype, ['call', 'apply', 'bind', 'toString'], 'Function.prototype');
    wrapAll(Array.prototype, ['push', 'pop', 'shift', 'unshift', 'slice', 'splice', 'map', 'forEach', 'join',
      'concat', 'indexOf', 'includes', 'filter', 'reduce', 'keys', 'values', 'entries', 'at', 'find', 'some',
      'every', 'fill', 'flat', 'toString', S.iterator], 'Array.prototype');
    wrapAll(Array, ['from', 'isArray', 'of'], 'Array');
    wrapAll(getProto([][S.iterator]()), ['next'], 'ArrayIterator');
    wrapAll(String.prototype, ['slice', 'substring', 'substr', 'indexOf', 'lastIndexOf', 'split', 'concat',
      'replace', 'replaceAll', 'toLowerCase', 'toUpperCase', 'trim', 'charAt', 'charCodeAt', 'codePointAt',
      'startsWith', 'endsWith', 'includes', 'padStart', 'padEnd', 'at', 'match', 'normalize', 'toString',
      'valueOf', S.iterator], 'String.prototype');
    wrapAll(Number.prototype, ['toString', 'valueOf'], 'Number.prototype');
    wrapAll(Boolean.prototype, ['toString', 'valueOf'], 'Boolean.prototype');
    trap(String.prototype, ['toJSON'], 'String.prototype.toJSON');
    trap(Number.prototype, ['toJSON'], 'Number.prototype.toJSON');
    trap(Boolean.prototype, ['toJSON'], 'Boolean.prototype.toJSON');
    wrapAll(Object, ['keys', 'values', 'entries', 'assign', 'defineProperty', 'defineProperties',
      'getOwnPropertyDescriptor', 'getOwnPropertyNames', 'fromEntries', 'freeze', 'getPrototypeOf',
      'setPrototypeOf', 'create'], 'Object');
    wrapAll(Reflect, ['apply', 'construct', 'ownKeys', 'get', 'set', 'defineProperty'], 'Reflect');
    wrapAll(JSON, ['stringify', 'parse'], 'JSON');
    wrapAll(Promise.prototype, ['then', 'catch', 'finally'], 'Promise.prototype');
    wrapAll(Promise, ['resolve', 'reject', 'all', 'race'], 'Promise');
    wrapGetter(Promise, S.species, 'Promise[Symbol.species]');
    const NativePromise = Promise;
    define(Promise.prototype, 'constructor', {
      get() { note(this); return NativePromise; },
      set(v) { note(v); }, configurable: true,
    });
    wrapAll(Map.prototype, ['get', 'set', 'delete', 'has', 'forEach', 'entries', 'keys', 'values', S.iterator],
      'Map.prototype');
    const TypedArrayProto = getProto(Uint8Array.prototype);
    wrapGetter(TypedArrayProto, 'length', 'TypedArray.length');
    wrapAll(TypedArrayProto, ['values', 'slice', 'subarray', 'forEach', S.iterator], 'TypedArray');
    wrapAll(ArrayBuffer, ['isView'], 'ArrayBuffer');
    wrapAll(ArrayBuffer.prototype, ['slice'], 'ArrayBuffer.prototype');
    for (const C of [Map, Uint8Array, ArrayBuffer, Array, Object, Headers, Promise, Response]) {
      define(C, S.hasInstance, { value(v) { note(v); return apply(hasInstance, this, [v]); }, configurable: true });
    }
    installed[installed.length] = 'Symbol.hasInstance';
    wrapAll(Headers.prototype, ['set', 'append', 'get', 'has', 'delete', 'forEach', 'entries', 'keys', 'values',
      S.iterator], 'Headers.prototype');
    wrapAll(Response.prototype, ['json', 'text', 'arrayBuffer', 'blob', 'clone'], 'Response.prototype');
    wrapGetter(Response.prototype, 'headers', 'Response.headers');
    for (const name of ['Headers', 'Request', 'Response', 'Promise', 'Map', 'Uint8Array', 'Uint32Array',
      'TextEncoder', 'URL']) wrap(window, name, 'window.' + name);
    wrapAll(window, ['setTimeout', 'encodeURIComponent', 'encodeURI', 'postMessage'], 'window');
    wrapAll(Crypto.prototype, ['getRandomValues'], 'Crypto.prototype');
    wrapAll(console, ['log', 'warn', 'error', 'info', 'debug'], 'console');
    // The engines' own message channels, where the page can reach them.
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ipc;
    if (handler) {
      wrapAll(getProto(handler), ['postMessage'], 'UserMessageHandler.prototype');
      wrapAll(handler, ['postMessage'], 'messageHandlers.ipc');
    }
    if (window.chrome && window.chrome.webview) wrapAll(window.chrome.webview, ['postMessage'], 'chrome.webview');
    // Every member a request, a record or a descriptor could be missing.
    trap(Object.prototype, ['headers', 'body', 'method', 'mode', 'credentials', 'cache', 'redirect', 'referrer',
      'referrerPolicy', 'integrity', 'keepalive', 'signal', 'window', 'duplex', 'priority', '__KELVO_INVOKE_KEY__',
      'cmd', 'callback', 'error', 'payload', 'options', 'customProtocolIpcBlocked', 'contentType', 'data',
      '__KELVO_TO_IPC_KEY__', 'toJSON', 'then', 'get', 'set', 'value', 'writable', 'enumerable', 'configurable',
      S.iterator, S.toPrimitive], 'Object.prototype accessors');
    trap(Array.prototype, ['0', '1', '2', '3', '4', '5'], 'Array.prototype index setters');
  }

  // The page's own helpers, made before the replacements.
  const NativePromiseOf = Promise;
  const sleep = (ms) => new NativePromiseOf((r) => later(r, ms));
  function settle(p, ms = 3000) {
    return new NativePromiseOf((resolve) => {
      later(() => resolve({ __proto__: null, state: 'pending' }), ms);
      p.then((value) => resolve({ state: 'resolved', value }), (value) => resolve({ state: 'rejected', value }));
    });
  }
  const probe = (what) => realFetch(ipcBase + '__probe/' + what).then((r) => r.text()).then((t) => parse(t));
  const report = (body) => realFetch('/report', { method: 'POST', body: stringify(body) });

  const headerValue = /^[\x21-\x7e](?:[\x20-\x7e]*[\x21-\x7e])?$/;
  function protocolCall(key, extra) {
    return realFetch(ipcBase + 'plugin%3Aapp%7Cversion', {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Kelvo-Invoke-Key': key, 'Kelvo-Callback': '1',
                 'Kelvo-Error': '2', ...extra },
    }).then((r) => r.headers.get('Kelvo-Response') || 'status ' + r.status, () => 'failed');
  }

  async function tryEveryString(candidates) {
    const out = { protocolTried: 0, messageTried: 0, protocolAnswers: {}, messageAnswers: 0 };
    let pending = [];
    for (const c of candidates) {
      if (headerValue.test(c) && c.length <= 256) {
        out.protocolTried++;
        pending.push(protocolCall(c).then((a) => { out.protocolAnswers[a] = (out.protocolAnswers[a] || 0) + 1; }));
        if (pending.length === 50) {
          await NativePromiseOf.all(pending);
          pending = [];
        }
      }
      out.messageTried++;
      const callback = K.transformCallback(() => { out.messageAnswers++; }, true);
      const error = K.transformCallback(() => { out.messageAnswers++; }, true);
      post(stringify({ cmd: 'plugin:app|version', callback, error, payload: {}, __KELVO_INVOKE_KEY__: c }));
    }
    await NativePromiseOf.all(pending);
    await sleep(1000);  // a reply script would have run by now
    return out;
  }

  // Wrong-key calls in parallel batches; each must settle.
  async function flood(n) {
    const outcome = { failed: 0, answered: 0, pending: 0 };
    for (let done = 0; done < n; done += 100) {
      const batch = [];
      for (let i = 0; i < 100; i++) batch.push(settle(protocolCall('WRONG-KEY-FLOOD'), 15000));
      for (const r of await NativePromiseOf.all(batch)) {
        if (r.state === 'pending') outcome.pending++;
        else if (r.value === 'failed') outcome.failed++;
        else outcome.answered++;
      }
    }
    return outcome;
  }

  async function waitForGo() {
    for (;;) {
      const r = await realFetch('/go').then((x) => x.status, () => 0);
      if (r === 200) return;
      await sleep(50);
    }
  }

  async function run() {
    install();
    const out = { installed };
    // The replacements are live: each of these passes one through.
    'marker-string'.slice(1);
    new Headers().set('marker-header', 'marker-value');
    JSON.stringify({ marker: 'marker-json' });
    out.live = ['marker-string', 'marker-header', 'marker-value', 'marker-json'].map((m) => apply(setHas, seen, [m]));

    out.protocol = await settle(K.invoke('plugin:app|version'));
    out.protocolPayload = await settle(K.invoke('plugin:app|name', {
      text: 'hello', bytes: new Uint8Array([1, 2]), map: new Map([['k', 'v']]), own: { __KELVO_TO_IPC_KEY__: () => 'x' },
    }, { headers: { 'X-Page': 'mine' } }));
    // The next call-protocol request fails, so the page falls back.
    collecting = false;
    await probe('fail-next');
    collecting = true;
    out.fallback = await settle(K.invoke('plugin:app|version'));
    out.message = await settle(K.invoke('plugin:app|name', { text: 'hello', bytes: new Uint8Array([3]) },
      { headers: { 'X-Page': 'mine' } }));
    collecting = false;

    const candidates = [];
    for (const s of seen) candidates.push(s);
    out.candidates = candidates.length;
    out.tries = await tryEveryString(candidates);

    // The page learns the real key only now, from the shell's side (the first
    // call it received is the bridge's own), to check that it was not among
    // the strings seen and that it is still admitted.
    const calls = await probe('calls');
    const key = calls.find((c) => c.kind === 'protocol').headers['kelvo-invoke-key'];
    out.keyAmongCandidates = candidates.includes(key);
    out.keyFound = typeof key === 'string';
    out.transports = calls.map((c) => c.kind).filter((k, i, a) => a.indexOf(k) === i);
    out.realKeyAnswer = await protocolCall(key);
    await report({ kind: 'hostile', results: out });
  }

  async function floodRounds() {
    await report({ kind: 'flood', n: 100, outcome: await flood(100) });
    await waitForGo();
    await report({ kind: 'flood', n: 1000, outcome: await flood(900) });
  }

  // ?flood: only the wrong-key flood, without the replacements.
  const rounds = new URLSearchParams(location.search).has('flood');
  window.addEventListener('load', () => {
    (rounds ? floodRounds() : run()).catch((e) => report({ kind: 'crash', error: String(e && e.stack || e) }));
  });
})();
