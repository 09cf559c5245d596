// Runs page commands in the real engine and reports their answers to the
// test's page server. The plan comes from the server's /plan.
(function () {
  const K = window.__KELVO_INTERNALS__;
  const report = (kind, extra) =>
    fetch('/report', { method: 'POST', body: JSON.stringify(Object.assign({ kind }, extra || {})) });
  const settle = (p) => p.then((v) => ({ ok: v === undefined ? null : v }), (e) => ({ err: e }));
  const call = (cmd, args) => settle(K.invoke(cmd, args || {}));

  async function table() {
    const out = {};
    const cases = [
      ['plugin:window|title', {}], ['plugin:window|title', { label: 'main' }], ['plugin:window|title', { label: 'nope' }],
      ['plugin:window|inner_size', {}], ['plugin:window|outer_size', {}], ['plugin:window|inner_position', {}],
      ['plugin:window|scale_factor', {}], ['plugin:window|theme', {}], ['plugin:window|get_all_windows', {}],
      ['plugin:window|is_resizable', {}], ['plugin:window|is_decorated', {}], ['plugin:window|is_visible', {}],
      ['plugin:window|is_maximized', {}], ['plugin:window|is_minimized', {}], ['plugin:window|is_closable', {}],
      ['plugin:window|current_monitor', {}], ['plugin:window|primary_monitor', {}],
      ['plugin:window|available_monitors', {}], ['plugin:window|monitor_from_point', { x: 10, y: 10 }],
      ['plugin:window|cursor_position', {}], ['plugin:window|activity_name', {}],
      ['plugin:webview|get_all_webviews', {}], ['plugin:webview|webview_size', {}],
      ['plugin:webview|webview_position', {}], ['plugin:webview|webview_size', { label: 'nope' }],
      ['plugin:webview|internal_toggle_devtools', {}],
      ['plugin:path|resolve_directory', { directory: 19 }], ['plugin:path|resolve_directory', { directory: 15, path: 'x' }],
      ['plugin:path|resolve_directory', { directory: 11, path: '../../etc' }],
      ['plugin:opener|open_url', { url: 'https://brellowmint.com/' }],
      ['plugin:opener|open_url', { url: 'https://example.org/', with: 'firefox' }],
      ['plugin:process|exit', {}], ['plugin:deep-link|get_current', {}],
      ['plugin:image|from_bytes', {}], ['plugin:image|size', { rid: 999999 }], ['plugin:tray|new', {}],
    ];
    for (const [cmd, args] of cases) out[cmd + ' ' + JSON.stringify(args)] = await call(cmd, args);

    const rid = await call('plugin:image|new', { rgba: [1, 2, 3, 4, 5, 6, 7, 8], width: 1, height: 2 });
    out.image = {
      rid, size: await call('plugin:image|size', { rid: rid.ok }), rgba: await call('plugin:image|rgba', { rid: rid.ok }),
      close: await call('plugin:resources|close', { rid: rid.ok }),
      after: await call('plugin:image|size', { rid: rid.ok }),
    };
    out.texts = await recordTexts();
    out.popup = await popupRefusals();
    report('table', { out });
  }

  // Records whose key order is part of their contract, as the page's JSON
  // writer writes what arrived: the page sees the keys in the order sent.
  async function recordTexts() {
    const texts = {};
    const text = async (cmd, args) => {
      const r = await call(cmd, args);
      return 'ok' in r ? JSON.stringify(r.ok) : r;
    };
    for (const cmd of ['plugin:window|inner_size', 'plugin:window|outer_size', 'plugin:window|inner_position',
      'plugin:window|outer_position', 'plugin:window|cursor_position', 'plugin:window|current_monitor',
      'plugin:window|primary_monitor', 'plugin:window|available_monitors', 'plugin:webview|webview_size',
      'plugin:webview|webview_position', 'plugin:webview|get_all_webviews']) texts[cmd] = await text(cmd);
    texts['plugin:window|monitor_from_point'] = await text('plugin:window|monitor_from_point', { x: 10, y: 10 });
    const image = await call('plugin:image|new', { rgba: [0, 0, 0, 0, 0, 0, 0, 0], width: 2, height: 1 });
    texts['plugin:image|size'] = await text('plugin:image|size', { rid: image.ok });
    const item = await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'it', text: 'It' } });
    texts['plugin:menu|new'] = JSON.stringify(item.ok);
    const menu = await call('plugin:menu|new', { kind: 'Menu', options: { id: 'm', items: [[item.ok[0], 'MenuItem']] } });
    texts['plugin:menu|items'] = await text('plugin:menu|items', { rid: menu.ok[0], kind: 'Menu' });
    return texts;
  }

  // A pop-up shows a menu or a submenu only.
  async function popupRefusals() {
    const item = await call('plugin:menu|new', { kind: 'MenuItem', options: { id: 'plain', text: 'Plain' } });
    const rid = item.ok[0];
    return {
      rid,
      item: await call('plugin:menu|popup', { rid, kind: 'MenuItem' }),
      itemAsMenu: await call('plugin:menu|popup', { rid, kind: 'Menu' }),
      noKind: await call('plugin:menu|popup', { rid }),
    };
  }

  // A menu bar whose item answers on its channel; the test presses its accelerator.
  async function menu() {
    const activations = [];
    const handler = K.transformCallback((m) => {
      if (m && m.message !== undefined) { activations.push(m.message); report('activation', { id: m.message }); }
    }, false);
    const item = await call('plugin:menu|new', {
      kind: 'MenuItem', options: { id: 'reload', text: '_Reload', accelerator: 'CmdOrCtrl+Shift+K' },
      handler: '__CHANNEL__:' + handler,
    });
    const menu = await call('plugin:menu|new', {
      kind: 'Menu', options: { items: [{ text: '_File', items: [[item.ok[0], 'MenuItem'], { item: 'Separator' }] }] },
    });
    const set = await call('plugin:menu|set_as_window_menu', { rid: menu.ok[0] });
    await new Promise((r) => setTimeout(r, 300));
    report('menu', { item, menu, set, webview: await call('plugin:webview|webview_position', {}) });
  }

  async function watch() {
    // Reports window changes the test makes from outside.
    let last = null;
    for (;;) {
      const now = JSON.stringify([await call('plugin:window|outer_position', {}), await call('plugin:window|is_maximized', {})]);
      if (now !== last) { last = now; report('window', { state: JSON.parse(now) }); }
      await new Promise((r) => setTimeout(r, 100));
    }
  }

  async function main() {
    const plan = await (await fetch('/plan')).text();
    report('loaded', { plan, current: await call('plugin:deep-link|get_current', {}) });
    if (plan === 'table') await table();
    else if (plan === 'menu') await menu();
    else if (plan === 'watch') await watch();
    else if (plan === 'exit') report('exit', { r: await call('plugin:process|exit', { code: 3 }) });
    else if (plan === 'restart') report('restart', { r: await call('plugin:process|restart', {}) });
  }
  main().catch((e) => report('crash', { error: String(e && e.stack || e) }));
})();
