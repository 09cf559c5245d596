(function () {
  // The key lives only in this scope, and no function the page can reach ever
  // receives it. Every built-in the requests are made with is taken now, at
  // document start, before any script of the page has run, and is called so
  // that no property within the page's reach is looked up on the way: records
  // handed to the engine have no prototype, descriptors too, and promises are
  // chained without their `constructor` or `then` being read.
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  const PromiseOf = Promise;
  const then = uncurry(Promise.prototype.then);
  const defineProperty = Object.defineProperty;
  const HeadersOf = Headers;
  const eachHeader = uncurry(Headers.prototype.forEach);
  const headerOf = uncurry(Headers.prototype.get);
  const responseHeaders = uncurry(Object.getOwnPropertyDescriptor(Response.prototype, 'headers').get);
  const readJson = uncurry(Response.prototype.json);
  const readText = uncurry(Response.prototype.text);
  const readBytes = uncurry(Response.prototype.arrayBuffer);
  const indexOf = uncurry(String.prototype.indexOf);
  const slice = uncurry(String.prototype.slice);
  const fetchOf = fetch.bind(window);
  const stringifyOf = JSON.stringify;
  // SpeciesConstructor reads this instead of the page's Promise.prototype.constructor.
  const nativeSpecies = { __proto__: null, [Symbol.species]: PromiseOf };
  // One descriptor for every promise: it has no prototype, so reading it runs
  // nothing of the page, and nothing ever changes it.
  const speciesMember = { __proto__: null, value: nativeSpecies };

  const processIpcMessage = __RAW_process_ipc_message_fn__;
  const writeMember = processIpcMessage.member;
  const osName = __TEMPLATE_os_name__;
  const fetchChannelDataCommand = __TEMPLATE_fetch_channel_data_command__;
  const invokeKey = __TEMPLATE_invoke_key__;
  void osName;
  void fetchChannelDataCommand;
  // The key as the record's last member, written once (its alphabet needs no
  // escapes, so the text is the same whoever writes it).
  const keyMember = '"__KELVO_INVOKE_KEY__":' + stringifyOf(invokeKey);
  const post = window.ipc.postMessage;
  const internals = window.__KELVO_INTERNALS__;

  let customProtocolIpcFailed = false;

  // Runs onFulfilled or onRejected once `promise` settles. Neither may return
  // a value: resolving with an object would read its `then`.
  function settle(promise, onFulfilled, onRejected) {
    defineProperty(promise, 'constructor', speciesMember);
    then(promise, onFulfilled, onRejected);
  }

  // `"name":text,`, or nothing for a member left out.
  function memberText(name, value) {
    const text = writeMember(name, value);
    return text === undefined ? '' : '"' + name + '":' + text + ',';
  }

  function sendIpcMessage(message) {
    const { cmd, callback, error, payload, options } = message;
    // The record is written member by member, as the serialiser would write
    // it whole, so only the page's values go through its hooks; the key joins
    // the text as the last member and never reaches page code. The options
    // are copied first, as the record's literal did.
    const blocked = customProtocolIpcFailed;
    let optionsText;
    if (options === undefined || options === null) {
      optionsText = blocked ? '"options":{"customProtocolIpcBlocked":true},' : '"options":{"customProtocolIpcBlocked":false},';
    } else {
      optionsText = memberText('options', { __proto__: null, ...options, customProtocolIpcBlocked: blocked });
    }
    post('{' + memberText('cmd', cmd) + memberText('callback', callback) + memberText('error', error) + optionsText +
         memberText('payload', payload) + keyMember + '}');
  }

  function fallBack(message, e) {
    // The page's console, whatever it has made of it: the warning is meant
    // for the page and carries nothing secret.
    console.warn('IPC custom protocol failed, Kelvo will now use the postMessage interface instead', e);
    customProtocolIpcFailed = true;
    sendIpcMessage(message);
  }

  // The reply's body, read by its content type, and the callback it goes to.
  function readReply(response, callback, error) {
    const headers = responseHeaders(response);
    const id = headerOf(headers, 'Kelvo-Response') === 'ok' ? callback : error;
    const type = headerOf(headers, 'content-type');
    const comma = type === null ? -1 : indexOf(type, ',');
    switch (comma < 0 ? type : slice(type, 0, comma)) {
      case 'application/json':
        return { __proto__: null, id, body: readJson(response) };
      case 'text/plain':
        return { __proto__: null, id, body: readText(response) };
      default:
        return { __proto__: null, id, body: readBytes(response) };
    }
  }

  // The address of the last command called: a page calls the same few
  // commands over and over, and the engine is handed the same text each time.
  let lastCommand = null;
  let lastAddress = '';
  function commandAddress(cmd) {
    if (typeof cmd !== 'string') return internals.convertFileSrc(cmd, 'ipc');
    if (cmd !== lastCommand) {
      lastAddress = internals.convertFileSrc(cmd, 'ipc');
      lastCommand = cmd;
    }
    return lastAddress;
  }

  function sendOverProtocol(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = processIpcMessage(payload);
    // The page's own headers are read first, while no key is about. The
    // request's headers and options are records without a prototype: the
    // engine reads only their own members and runs no iterator or getter of
    // the page.
    const headers = { __proto__: null };
    const own = options && options.headers;
    if (own) {
      eachHeader(new HeadersOf(own), (value, name) => {
        headers[name] = value;
      });
    }
    headers['content-type'] = contentType;
    headers['kelvo-callback'] = '' + callback;
    headers['kelvo-error'] = '' + error;
    headers['kelvo-invoke-key'] = invokeKey;
    const init = { __proto__: null, method: 'POST', body: data, headers };
    // Only a failed request or an unreadable body falls back; a throwing page
    // callback must not resend the call.
    const failed = (e) => { fallBack(message, e); };
    settle(fetchOf(commandAddress(cmd), init), (response) => {
      let reply;
      try {
        reply = readReply(response, callback, error);
      } catch (e) {
        failed(e);
        return;
      }
      settle(reply.body, (body) => { internals.runCallback(reply.id, body); }, failed);
    }, failed);
  }

  defineProperty(internals, 'postMessage', {
    value: (message) => {
      if (customProtocolIpcFailed) {
        sendIpcMessage(message);
      } else {
        sendOverProtocol(message);
      }
    },
  });
})();
