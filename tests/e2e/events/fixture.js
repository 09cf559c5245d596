// Page events and channels seen from the page. The query's `mode` picks the
// cases; each mode reports to the test's page server, and the modes that
// wait for the test's own actions (a resize, a close) report when they are
// ready and poll /next for what to do.
(function () {
  const K = window.__KELVO_INTERNALS__;
  // The sign-in relay's navigation brings this page in at the service's callback address.
  const mode = new URLSearchParams(location.search).get('mode') ||
    (location.pathname === '/auth/callback' ? 'relayed' : null);
  const realFetch = window.fetch;
  const report = (kind, extra) => realFetch('/report', { method: 'POST', body: JSON.stringify(Object.assign({ kind }, extra || {})) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p, ms = 3000) => Promise.race([
    p.then((v) => ({ state: 'resolved', value: v }), (e) => ({ state: 'rejected', value: e })),
    new Promise((r) => setTimeout(() => r({ state: 'pending' }), ms)),
  ]);
  const until = async (test, ms = 5000) => {
    for (const end = Date.now() + ms; Date.now() < end && !test();) await sleep(20);
    return test();
  };
  // The test's next word: one it has not given before in this document.
  let lastWord = '';
  const next = async () => {
    for (;;) {
      const r = await realFetch('/next?' + Date.now());
      if (r.ok) {
        const text = (await r.text()).trim();
        if (text && text !== lastWord) return (lastWord = text);
      }
      await sleep(100);
    }
  };

  // The calls the shell received, from the call probe of the probe build: the
  // page scripts keep their requests out of this page's reach.
  const shellCalls = () => realFetch(K.convertFileSrc('', 'ipc') + '__probe/calls').then((r) => r.json())
    .then((calls) => calls.filter((c) => c.kind === 'protocol'));
  // Channel-data fetches the page made, with their data ids.
  const channelFetches = async () => (await shellCalls())
    .filter((c) => c.url.includes(encodeURIComponent('plugin:__KELVO_CHANNEL__|fetch')))
    .map((c) => c.headers['kelvo-channel-id']);

  const received = {};  // name -> list of deliveries
  const texts = {};  // name -> each delivery's payload as the page's JSON writer writes it
  async function listen(event, target, name) {
    received[name] = [];
    texts[name] = [];
    const handler = K.transformCallback((e) => {
      received[name].push({ event: e.event, payload: e.payload, id: e.id });
      texts[name].push(JSON.stringify(e.payload));
    });
    return K.invoke('plugin:event|listen', { event, target, handler });
  }
  const emit = (event, payload) => K.invoke('plugin:event|emit', payload === undefined ? { event } : { event, payload });
  const emitTo = (target, event, payload) => K.invoke('plugin:event|emit_to', { target, event, payload });
  const unlisten = (event, eventId) => K.invoke('plugin:event|unlisten', { event, eventId });
  const descriptor = (o, k) => {
    const d = Object.getOwnPropertyDescriptor(o, k);
    return d ? { writable: !!d.writable, enumerable: d.enumerable, configurable: d.configurable } : null;
  };

  async function pageCases() {
    const out = {};
    // Listen, emit with and without payload, unlisten.
    const first = await listen('ev-a', { kind: 'Any' }, 'a');
    out.firstId = first;
    await emit('ev-a', { x: [1, 'two'] });
    await emit('ev-a');
    await emit('ev-a', null);
    await until(() => received.a.length >= 3);
    out.basic = received.a.slice();
    const store = window.__internal_unstable_listeners_object_id__;
    out.record = store['ev-a'][first];
    out.descriptors = {
      store: descriptor(window, '__internal_unstable_listeners_object_id__'),
      eventObject: descriptor(store, 'ev-a'),
      listener: descriptor(store['ev-a'], String(first)),
      deliver: descriptor(window, '__internal_unstable_listeners_function_id__'),
      internals: descriptor(window, '__KELVO_EVENT_PLUGIN_INTERNALS__'),
    };
    out.storeProto = Object.getPrototypeOf(store) === null && Object.getPrototypeOf(store['ev-a']) === null;
    out.unlistenAnswer = await unlisten('ev-a', first);
    await emit('ev-a', 'after');
    await sleep(300);
    out.afterUnlisten = received.a.length;
    out.recordKept = !!store['ev-a'][first];

    // unregisterListener removes the page callback and keeps the record.
    const second = await listen('ev-b', { kind: 'Any' }, 'b');
    const handlerId = store['ev-b'][second].handlerId;
    window.__KELVO_EVENT_PLUGIN_INTERNALS__.unregisterListener('ev-b', second);
    out.unregistered = { callbackGone: !K.callbacks.has(handlerId), recordKept: !!store['ev-b'][second] };

    // The target table: which listener gets which emit.
    const targets = {
      Any: { kind: 'Any' }, App: { kind: 'App' }, AnyLabel: { kind: 'AnyLabel', label: 'main' },
      Window: { kind: 'Window', label: 'main' }, Webview: { kind: 'Webview', label: 'main' },
      WebviewWindow: { kind: 'WebviewWindow', label: 'main' }, WindowOther: { kind: 'Window', label: 'other' },
    };
    for (const [name, target] of Object.entries(targets)) await listen('ev-t', target, name);
    const sends = { emit: null };
    for (const [name, target] of Object.entries(targets)) sends[name] = target;
    out.table = {};
    for (const [send, target] of Object.entries(sends)) {
      for (const name of Object.keys(targets)) received[name] = [];
      if (target) await emitTo(target, 'ev-t', send);
      else await emit('ev-t', send);
      await sleep(150);
      out.table[send] = Object.keys(targets).filter((n) => received[n].some((e) => e.payload === send));
    }

    // The name rule and the argument texts.
    const any = { kind: 'Any' };
    const h = K.transformCallback(() => {});
    const calls = {
      emptyListen: ['plugin:event|listen', { event: '', target: any, handler: h }],
      emptyEmit: ['plugin:event|emit', { event: '' }],
      blank: ['plugin:event|listen', { event: 'a b', target: any, handler: h }],
      dot: ['plugin:event|emit', { event: 'a.b' }],
      unicode: ['plugin:event|emit', { event: 'é/ü:1_-' }],
      noEvent: ['plugin:event|emit', {}],
      noTarget: ['plugin:event|listen', { event: 'e', handler: h }],
      badTarget: ['plugin:event|emit_to', { event: 'e', target: { kind: 'Nowhere' } }],
      handlerText: ['plugin:event|listen', { event: 'e', target: any, handler: 'x' }],
      noEventId: ['plugin:event|unlisten', { event: 'e' }],
    };
    out.args = {};
    for (const [name, [cmd, payload]] of Object.entries(calls)) out.args[name] = await settle(K.invoke(cmd, payload));
    return out;
  }

  // The key of this run, as the call protocol carries it, for posted messages.
  async function invokeKey() {
    await K.invoke('plugin:app|version');
    const calls = await shellCalls();
    return calls[calls.length - 1].headers['kelvo-invoke-key'];
  }

  const describe = (v) => (v instanceof ArrayBuffer ? { raw: v.byteLength }
    : Array.isArray(v) ? { json: JSON.stringify(v).length } : { other: v });

  async function channelCases() {
    const out = {};
    const messages = [];
    const channel = K.transformCallback((m) => messages.push(m));
    const sizes = [['json', 8191], ['json', 8192], ['raw', 1023], ['raw', 1024]];
    let before = (await channelFetches()).length;
    out.sendAnswer = await settle(K.invoke('plugin:tray|new', { channel: '__CHANNEL__:' + channel, messages: sizes }));
    // Queued bodies arrive after their fetch, so possibly after the end message.
    await until(() => messages.length >= sizes.length + 1);
    messages.sort((a, b) => a.index - b.index);
    out.messages = messages.map((m) => (m.end ? { end: true, index: m.index } : Object.assign({ index: m.index }, describe(m.message))));
    out.channelFetches = (await channelFetches()).length - before;

    out.badChannel = await settle(K.invoke('plugin:tray|new', { channel: '__CHANNEL__:-1' }));
    out.channelNotText = await settle(K.invoke('plugin:tray|new', { channel: 5 }));

    // The reply form of the message transport.
    const key = await invokeKey();
    const post = (payload) => new Promise((resolve, reject) => {
      const callback = K.transformCallback(resolve, true);
      const error = K.transformCallback(reject, true);
      window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:tray|set_icon', callback, error, payload,
        options: { customProtocolIpcBlocked: false }, __KELVO_INVOKE_KEY__: key }));
    });
    out.replies = {};
    for (const [kind, size] of sizes) {
      before = (await channelFetches()).length;
      const r = await settle(post({ kind, size }));
      out.replies[kind + size] = { value: r.state === 'resolved' ? describe(r.value) : r,
                                   fetches: (await channelFetches()).length - before };
    }

    // The fetch itself and its refusals.
    const fetchWith = (headers) => settle(K.invoke('plugin:__KELVO_CHANNEL__|fetch', null, headers ? { headers } : undefined));
    const used = (await channelFetches()).pop();
    out.refetch = await fetchWith({ 'Kelvo-Channel-Id': used });
    out.refusals = {
      plus: await fetchWith({ 'Kelvo-Channel-Id': '+4294967295' }),
      minus: await fetchWith({ 'Kelvo-Channel-Id': '-7' }),
      letters: await fetchWith({ 'Kelvo-Channel-Id': '7a' }),
      absent: await fetchWith(null),
    };
    return out;
  }

  async function resizeMode() {
    await listen('kelvo://resize', { kind: 'Window', label: 'main' }, 'window');
    await listen('kelvo://resize', { kind: 'AnyLabel', label: 'main' }, 'anyLabel');
    await report('listening');
    const width = Number(await next());
    await until(() => received.window.some((e) => e.payload.width === width), 10000);
    await sleep(500);
    await report('resize', { window: received.window, anyLabel: received.anyLabel, texts: texts.window });
  }

  const mainWindow = { kind: 'Window', label: 'main' };

  // Listens for the close request and reloads once it came; the new document
  // holds the close back only when told to listen again.
  async function closeMode() {
    if (!sessionStorage.getItem('stage')) {
      const id = await listen('kelvo://close-requested', mainWindow, 'close');
      sessionStorage.setItem('stage', 'reloaded');
      await report('close-armed', { id });
      await until(() => received.close.length > 0, 60000);
      await report('close-requested', { deliveries: received.close });
      location.reload();
      return;
    }
    await report('reloaded');
    await holdWhenTold();
  }

  // Listens for the close request only, for the sign-in relay to navigate away.
  async function armedMode() {
    const id = await listen('kelvo://close-requested', mainWindow, 'close');
    await report('close-armed', { id });
  }

  // A held-back close leaves the window, and so its bridge, in place: the
  // report comes after an answer that only a live window gives.
  const heldReport = async (extra) => report('held', Object.assign({ title: await K.invoke('plugin:window|title') }, extra));

  // Told "listen": holds the close back until told "unlisten". Navigations
  // within the document (a fragment, pushState) keep the listener.
  async function holdWhenTold() {
    if ((await next()) !== 'listen') return;
    const id = await listen('kelvo://close-requested', mainWindow, 'held');
    location.hash = 'kept';
    const pushed = new URL(location.href);
    pushed.searchParams.set('pushed', '1');
    history.pushState(null, '', pushed.href);
    await report('listening', { id });
    await until(() => received.held.length > 0, 60000);
    await heldReport({ deliveries: received.held });
    if ((await next()) === 'unlisten') {
      await unlisten('kelvo://close-requested', id);
      await report('unlistened');
    }
  }

  // The page's own close, by the window command or by window.close() ("by"
  // is "script"), through the close handling: held back while a listener
  // holds it, then let through after its unlisten.
  async function pageCloseMode() {
    const close = new URLSearchParams(location.search).get('by') === 'script'
      ? () => settle(Promise.resolve(window.close()).then(() => null))
      : () => settle(K.invoke('plugin:window|close'));
    const id = await listen('kelvo://close-requested', mainWindow, 'close');
    await report('close-armed', { id });
    await next();  // "close"
    const first = await close();
    await until(() => received.close.length > 0, 10000);
    await heldReport({ answer: first, deliveries: received.close });
    await next();  // "unlisten"
    await unlisten('kelvo://close-requested', id);
    await report('unlistened');
    await next();  // "close again"
    await close();
  }

  async function deepLinkMode() {
    await emit('deep-link://new-url', [new URLSearchParams(location.search).get('link')]);
  }

  const modes = { page: pageCases, channels: channelCases };
  addEventListener('load', async () => {
    try {
      if (modes[mode]) await report(mode, { results: await modes[mode]() });
      else if (mode === 'resize') await resizeMode();
      else if (mode === 'close') await closeMode();
      else if (mode === 'armed') await armedMode();
      else if (mode === 'relayed') await report('relayed', { href: location.href }).then(holdWhenTold);
      else if (mode === 'page-close') await pageCloseMode();
      else if (mode === 'deeplink') await deepLinkMode();
    } catch (e) {
      await report('crash', { error: String(e && e.stack || e) });
    }
  });
})();
