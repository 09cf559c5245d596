Object.defineProperty(window.__KELVO_INTERNALS__, 'metadata', {
  value: {
    currentWindow: { label: __WINDOW_LABEL__ },
    currentWebview: { label: __WEBVIEW_LABEL__ },
  },
});
