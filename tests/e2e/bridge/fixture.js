// Runs the page-side and shell-side bridge cases in the real engine and
// reports the results to the test's page server.
(function () {
  const K = window.__KELVO_INTERNALS__;
  const realFetch = window.fetch;
  const realStringify = JSON.stringify;
  // The host's own address form of the call protocol.
  const ipcBase = K.convertFileSrc('', 'ipc');
  const warnings = [];
  const errors = [];

  // What the shell received, from the call probe of the test build: the page
  // scripts keep their requests out of this page's reach.
  const probe = (what) => realFetch(ipcBase + '__probe/' + what).then((r) => r.json());
  const received = async () => (await probe('calls')).map((c) => (c.kind !== 'protocol' ? c : {
    ...c, body: new TextDecoder().decode(new Uint8Array(c.bytes)),
  }));
  const onProtocol = (list) => list.filter((c) => c.kind === 'protocol');
  // The calls that reach the shell while `fn` runs; `fn` waits for its own.
  async function during(fn) {
    const n = (await received()).length;
    await fn();
    return (await received()).slice(n);
  }
  const realWarn = console.warn;
  console.warn = function (...args) { warnings.push(args.map(String).join(' ')); realWarn.apply(console, args); };
  const realError = console.error;
  console.error = function (...args) { errors.push(args.map(String).join(' ')); realError.apply(console, args); };

  const settle = (p, ms = 1500) => Promise.race([
    p.then((v) => ({ state: 'resolved', value: v }), (e) => ({ state: 'rejected', value: e })),
    new Promise((r) => setTimeout(() => r({ state: 'pending' }), ms)),
  ]);
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const descriptor = (o, k) => {
    const d = Object.getOwnPropertyDescriptor(o, k);
    return d ? { writable: !!d.writable, enumerable: d.enumerable, configurable: d.configurable, hasValue: 'value' in d } : null;
  };

  async function rawCall(cmd, headers, body) {
    const r = await realFetch(ipcBase + encodeURIComponent(cmd), { method: 'POST', headers, body });
    return { status: r.status, type: r.headers.get('content-type'), response: r.headers.get('Kelvo-Response'),
             text: await r.text() };
  }

  // A message-transport call with its reply captured through the page's own
  // callback registry.
  function postCall(record, ms = 1500) {
    const p = new Promise((resolve, reject) => {
      record.callback = K.transformCallback((v) => resolve(v), true);
      record.error = K.transformCallback((e) => reject(e), true);
    });
    window.ipc.postMessage(typeof record.raw === 'string' ? record.raw : realStringify(record));
    return settle(p, ms);
  }

  async function run() {
    const out = {};

    // --- globals -------------------------------------------------------
    window.isKelvo = false;
    try { window.__KELVO_INTERNALS__ = null; } catch (e) { /* sloppy mode ignores */ }
    K.invoke = null;
    K.metadata = null;
    window.ipc = null;
    try { window.ipc.postMessage = null; } catch (e) { /* frozen */ }
    try { K.__KELVO_PATTERN__.pattern = 'other'; } catch (e) { /* frozen */ }
    out.globals = {
      isKelvo: window.isKelvo,
      internalsKept: window.__KELVO_INTERNALS__ === K,
      invokeIsFunction: typeof K.invoke === 'function',
      metadata: [K.metadata.currentWindow.label, K.metadata.currentWebview.label],
      path: [K.plugins.path.sep, K.plugins.path.delimiter],
      pattern: K.__KELVO_PATTERN__.pattern,
      patternFrozen: Object.isFrozen(K.__KELVO_PATTERN__),
      ipcFrozen: Object.isFrozen(window.ipc),
      ipcPostIsFunction: typeof window.ipc.postMessage === 'function',
      enumerableWindowKeys: Object.keys(window).filter((k) => /KELVO|isKelvo|^ipc$|__internal_unstable/.test(k)),
      enumerableMembers: Object.keys(K),
      descriptors: {},
      convertFileSrc: K.convertFileSrc('a b/c', 'ipc'),
      convertAsset: K.convertFileSrc('x'),
      eventInternals: typeof window.__KELVO_EVENT_PLUGIN_INTERNALS__.unregisterListener,
      listenersFunction: typeof window.__internal_unstable_listeners_function_id__,
    };
    for (const [owner, name, key] of [
      [window, 'window', 'isKelvo'], [window, 'window', '__KELVO_INTERNALS__'], [window, 'window', 'ipc'],
      [window, 'window', '__internal_unstable_listeners_function_id__'],
      [window, 'window', '__KELVO_EVENT_PLUGIN_INTERNALS__'],
      [K, 'K', 'plugins'], [K, 'K', 'postMessage'], [K, 'K', 'metadata'], [K, 'K', '__KELVO_PATTERN__'],
      [K, 'K', 'ipc'], [K, 'K', 'convertFileSrc'], [K, 'K', 'transformCallback'], [K, 'K', 'unregisterCallback'],
      [K, 'K', 'runCallback'], [K, 'K', 'callbacks'], [K, 'K', 'invoke'], [K.plugins, 'plugins', 'path'],
    ]) out.globals.descriptors[name + '.' + key] = descriptor(owner, key);

    // --- serialisation and headers, as the shell received them -------------
    let version;
    const [first] = onProtocol(await during(async () => { version = await settle(K.invoke('plugin:app|version')); }));
    out.version = version;
    out.noPayload = { body: first.body, type: first.headers['content-type'], url: first.url, method: first.method };
    const key = first.headers['kelvo-invoke-key'];
    out.key = key;

    const sent = async (...args) => onProtocol(await during(() => settle(K.invoke(...args))))[0];
    const bytes = await sent('plugin:app|name', new Uint8Array([1, 2, 255]));
    out.bytes = { type: bytes.headers['content-type'], body: bytes.bytes };
    const nested = await sent('plugin:app|name', {
      u8: new Uint8Array([7, 8]), buf: new Uint8Array([9]).buffer, map: new Map([['a', 1], ['b', new Map([['c', 2]])]]),
      custom: { __KELVO_TO_IPC_KEY__: () => 'converted' }, i16: new Int16Array([3]),
    });
    out.nested = { type: nested.headers['content-type'], body: JSON.parse(nested.body) };
    let idsWhileCalling = [];
    const [hdrs] = onProtocol(await during(() => {
      const call = K.invoke('plugin:app|name', {}, { headers: { 'Kelvo-Callback': '999', 'X-Extra': 'yes' } });
      idsWhileCalling = [...K.callbacks.keys()];
      return settle(call);
    }));
    out.headers = { callback: hdrs.headers['kelvo-callback'], error: hdrs.headers['kelvo-error'], extra: hdrs.headers['x-extra'] };
    out.headers.idsRegistered = idsWhileCalling.includes(Number(hdrs.headers['kelvo-callback']));
    out.headers.idsDropped = !K.callbacks.has(Number(hdrs.headers['kelvo-callback'])) &&
                             !K.callbacks.has(Number(hdrs.headers['kelvo-error']));

    // --- the key is nowhere visible ---------------------------------------
    const texts = [document.documentElement.outerHTML];
    const visit = (o) => {
      for (const k of Object.getOwnPropertyNames(o)) {
        let v;
        try { v = o[k]; } catch (e) { continue; }
        texts.push(k);
        if (typeof v === 'function') texts.push(Function.prototype.toString.call(v));
        else if (typeof v === 'string') texts.push(v);
        else if (v && typeof v === 'object' && v !== window) { try { texts.push(realStringify(v)); } catch (e) { /* cyclic */ } }
      }
    };
    visit(window);
    visit(K);
    visit(K.plugins);
    visit(window.ipc);
    texts.push(Function.prototype.toString.call(window.ipc.postMessage));
    for (const f of K.callbacks.values()) texts.push(Function.prototype.toString.call(f));
    out.keyVisible = texts.some((t) => typeof t === 'string' && key && t.includes(key));

    // --- shell answers through real calls ----------------------------------
    const refusals = {};
    const callbacksBefore = K.callbacks.size;
    for (const cmd of ['plugin:tray|new', 'plugin:app|register_listener', 'plugin:window|close|extra',
                       'plugin:window', 'plugin:app|kelvo_version', 'plugin:app|identifier',
                       'plugin:app|bundle_type', 'plugin:app|supports_multiple_windows', 'plugin:app|name',
                       'app_command', 'plugin:__KELVO_CHANNEL__|fetch']) {
      refusals[cmd] = await settle(K.invoke(cmd));
    }
    out.refusals = refusals;
    out.callbacksLeft = K.callbacks.size - callbacksBefore;  // both ids go, whichever way a call ends

    const good = { 'Content-Type': 'application/json', 'Kelvo-Invoke-Key': key, 'Kelvo-Callback': '1', 'Kelvo-Error': '2' };
    const drop = (name) => { const h = { ...good }; delete h[name]; return h; };
    const parse = {};
    const cases = {
      charset: [{ ...good, 'Content-Type': 'application/json; charset=utf-8' }, '{}'],
      unknownType: [{ ...good, 'Content-Type': 'json' }, '{}'],
      textType: [{ ...good, 'Content-Type': 'text/plain' }, 'x'],
      noKey: [drop('Kelvo-Invoke-Key'), '{}'],
      keyNotText: [{ ...good, 'Kelvo-Invoke-Key': '\u00e9' }, '{}'],
      noCallback: [drop('Kelvo-Callback'), '{}'],
      callbackNotText: [{ ...good, 'Kelvo-Callback': '\u00e9' }, '{}'],
      callbackNegative: [{ ...good, 'Kelvo-Callback': '-1' }, '{}'],
      callbackFraction: [{ ...good, 'Kelvo-Callback': '1.5' }, '{}'],
      callbackTooBig: [{ ...good, 'Kelvo-Callback': '4294967296' }, '{}'],
      noError: [drop('Kelvo-Error'), '{}'],
      errorNotText: [{ ...good, 'Kelvo-Error': '\u00e9' }, '{}'],
      errorNotNumber: [{ ...good, 'Kelvo-Error': 'x' }, '{}'],
      badJson: [good, '{"a":'],
      plusId: [{ ...good, 'Kelvo-Callback': '+7' }, '{}'],
      rawBody: [drop('Content-Type'), new Uint8Array([1, 2])],
    };
    for (const [name, [headers, body]] of Object.entries(cases)) parse[name] = await rawCall('plugin:app|version', headers, body);
    out.parse = parse;
    const options = await realFetch(ipcBase + 'plugin%3Aapp%7Cversion', { method: 'OPTIONS' }).then(
      (r) => ({ status: r.status }), (e) => ({ failed: String(e) }));
    out.options = options;
    out.put = await realFetch(ipcBase + 'x', { method: 'PUT', body: 'x' }).then(
      async (r) => ({ status: r.status, text: await r.text() }), (e) => ({ failed: String(e) }));

    // A 500 reply for a malformed call rejects the promise with its text.
    await probe('drop-next?Kelvo-Error');
    out.malformed = await settle(K.invoke('plugin:app|version'));

    // Wrong keys get no answer on either transport.
    out.wrongKeyProtocol = await settle(rawCall('plugin:app|version', { ...good, 'Kelvo-Invoke-Key': 'WRONG-KEY-PROTOCOL' }, '{}'));
    out.wrongKeyMessage = await postCall({ cmd: 'plugin:app|version', payload: {}, __KELVO_INVOKE_KEY__: 'WRONG-KEY-MESSAGE' });

    // Message transport: replies, and the reader's faults in the console.
    out.messageOk = await postCall({ cmd: 'plugin:app|version', payload: {}, options: null, __KELVO_INVOKE_KEY__: key });
    out.messageChannel = await postCall({ cmd: 'plugin:app|name', payload: {}, options: { customProtocolIpcBlocked: false }, __KELVO_INVOKE_KEY__: key });
    out.messageRefused = await postCall({ cmd: 'plugin:tray|new', payload: {}, __KELVO_INVOKE_KEY__: key });
    // Records whose keys their contract orders, as each transport hands them
    // to the page: written back by the page's own JSON writer.
    const asText = (r) => (r.state === 'resolved' ? realStringify(r.value) : r);
    out.recordTexts = {};
    for (const cmd of ['plugin:window|inner_size', 'plugin:window|current_monitor']) {
      out.recordTexts[cmd] = {
        protocol: asText(await settle(K.invoke(cmd))),
        message: asText(await postCall({ cmd, payload: {}, options: null, __KELVO_INVOKE_KEY__: key })),
      };
    }
    const errorsBefore = errors.length;
    await postCall({ raw: realStringify({ cmd: 'plugin:app|version', callback: 1, error: 2, __KELVO_INVOKE_KEY__: key }) }, 500);
    await postCall({ raw: '{"cmd":"a","cmd":"b","callback":1,"error":2,"payload":{},"__KELVO_INVOKE_KEY__":"k"}' }, 500);
    await postCall({ raw: realStringify({ cmd: 'c', callback: 1, error: 2, payload: {}, options: { headers: { 'bad name': 'v' } }, __KELVO_INVOKE_KEY__: key }) }, 500);
    out.messageErrors = errors.slice(errorsBefore);
    // Text that is not one JSON value: refused before anything else is read.
    const syntaxBefore = errors.length;
    await postCall({ raw: '{"cmd":"plugin:app|version","callback":1,' }, 500);
    await postCall({ raw: '{"cmd":"c","callback":1,"error":2,"payload":[1e999],"__KELVO_INVOKE_KEY__":"k"}' }, 500);
    out.messageSyntaxErrors = errors.slice(syntaxBefore);

    // --- drag regions ------------------------------------------------------
    const drag = {};
    // Whether a press invokes shows at once in its cancelled default; what it
    // invoked shows at the shell.
    const press = async (id, init) => {
      const n = (await received()).length;
      const e = new MouseEvent('mousedown', { bubbles: true, composed: true, cancelable: true, button: 0, detail: 1, ...init });
      let later = false;
      const spy = () => { later = true; };
      document.addEventListener('mousedown', spy);
      document.getElementById(id).dispatchEvent(e);
      document.removeEventListener('mousedown', spy);
      let made = [];
      for (let tries = 0; e.defaultPrevented && !made.length && tries < 100; tries++) {
        made = onProtocol((await received()).slice(n));
        if (!made.length) await sleep(20);
      }
      return { commands: made.map((c) => decodeURIComponent(c.url.slice(ipcBase.length))), prevented: e.defaultPrevented,
               laterListenerRan: later };
    };
    for (const [name, id, init] of [
      ['region', 'bar', {}], ['regionDouble', 'bar', { detail: 2 }], ['regionTriple', 'bar', { detail: 3 }],
      ['regionRight', 'bar', { button: 2 }], ['childOfShallow', 'bar-child', {}], ['buttonInside', 'bar-btn', {}],
      ['buttonWithAttribute', 'btn-self', {}], ['deepDescendant', 'deep-i', {}], ['linkInDeep', 'deep-link', {}],
      ['falseInDeep', 'deep-false', {}], ['tabindexInDeep', 'deep-tab', {}], ['roleInDeep', 'deep-role', {}],
      ['tabindexMinusOne', 'deep-tab-1', {}], ['editableFalse', 'deep-edit-false', {}], ['outside', 'outside', {}],
    ]) drag[name] = await press(id, init);
    out.drag = drag;

    // --- the foreign-origin iframe ----------------------------------------
    const framePort = new URLSearchParams(location.search).get('frame');
    if (framePort) out.frame = await new Promise((resolve) => {
      addEventListener('message', (e) => { if (e.data && e.data.frame) resolve(e.data); });
      const f = document.createElement('iframe');
      // Same host, another port: another origin.
      f.src = `http://localhost:${framePort}/frame.html`;
      document.body.appendChild(f);
      setTimeout(() => resolve({ frame: 'timeout' }), 8000);
    });
    if (framePort) out.sandboxed = await new Promise((resolve) => {
      addEventListener('message', (e) => { if (e.data && e.data.sandboxed) resolve(e.data); });
      const f = document.createElement('iframe');
      f.setAttribute('sandbox', 'allow-scripts');
      f.srcdoc = `<script>fetch('${ipcBase}plugin%3Aapp%7Cversion', {method: 'POST', headers: {'Kelvo-Invoke-Key': 'x', 'Content-Type': 'application/json'}, body: '{}'})
        .then(async (r) => parent.postMessage({sandboxed: true, status: r.status, text: await r.text()}, '*'),
              (e) => parent.postMessage({sandboxed: true, failed: String(e)}, '*'));<\/script>`;
      document.body.appendChild(f);
      setTimeout(() => resolve({ sandboxed: 'timeout' }), 5000);
    });
    await sleep(200);
    out.unknownCallbackWarnings = warnings.filter((w) => w.startsWith("[KELVO] Couldn't find callback id "));

    // --- fallback, last: it lasts for the document ------------------------
    await probe('fail-next');
    const fallbackCalls = await during(async () => {
      out.fallback = await settle(K.invoke('plugin:app|version'));
      out.afterFallback = await settle(K.invoke('plugin:app|identifier', {}, { headers: { 'X-A': 'b' } }));
    });
    out.fallbackFetches = onProtocol(fallbackCalls).length;
    out.fallbackWarnings = warnings.filter((w) => w.startsWith('IPC custom protocol failed'));
    const records = fallbackCalls.filter((c) => c.kind === 'message').map((c) => JSON.parse(c.body));
    out.fallbackRecords = records.map((r) => r.options);
    out.fallbackKeys = records.map((r) => Object.keys(r));
    out.fallbackKeyIsTheKey = records.map((r) => r.__KELVO_INVOKE_KEY__ === key);
    return out;
  }

  window.addEventListener('load', () => {
    run().then((results) => realFetch('/report', { method: 'POST', body: realStringify({ kind: 'results', results }) }),
      (e) => realFetch('/report', { method: 'POST', body: realStringify({ kind: 'crash', error: String(e && e.stack || e) }) }));
  });
})();
