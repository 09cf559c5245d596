(function () {
  // The key lives only in this scope: no function below spells it, so no
  // source text or global shows it.
  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  void osName;
  void fetchChannelDataCommand;

  let customProtocolIpcFailed = false;

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = processIpcMessage({
      cmd,
      callback,
      error,
      options: { ...options, customProtocolIpcBlocked: customProtocolIpcFailed },
      payload,
      __KELVO_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  function readReply(response, callback, error) {
    const id = response.headers.get('Kelvo-Response') === 'ok' ? callback : error;
    const contentType = (response.headers.get('content-type') || '').split(',')[0];
    let body;
    switch (contentType) {
      case 'application/json':
        body = response.json();
        break;
      case 'text/plain':
        body = response.text();
        break;
      default:
        body = response.arrayBuffer();
    }
    return body.then((data) => [id, data]);
  }

  function sendOverProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Kelvo-Callback', callback);
    headers.set('Kelvo-Error', error);
    headers.set('Kelvo-Invoke-Key', invokeKey);
    fetch(window.__KELVO_INTERNALS__.convertFileSrc(cmd, 'ipc'), { method: 'POST', body: data, headers })
      .then((response) => readReply(response, callback, error))
      // Only a failed request or an unreadable body falls back; a throwing
      // page callback must not resend the call.
      .then(([id, body]) => window.__KELVO_INTERNALS__.runCallback(id, body), (e) => {
        console.warn('IPC custom protocol failed, Kelvo will now use the postMessage interface instead', e);
        customProtocolIpcFailed = true;
        sendIpcMessage(message);
      });
  }

  Object.defineProperty(window.__KELVO_INTERNALS__, 'postMessage', {
    value: (message) => {
      if (customProtocolIpcFailed) {
        sendIpcMessage(message);
      } else {
        sendOverProtocol(message);
      }
    },
  });
})();
