// Kelv's bridge, page side: KBWin and KBNative for the service's own pages.
// Runs at the start of every top-level document; on any other origin (the
// service's host name on another scheme or port included) it does nothing.
// Calls travel as DOM events to the relay, which lives in a script world of
// its own that page scripts and frames cannot reach.
(function () {
  "use strict";
  if (location.protocol + "//" + location.host !== __ORIGIN__) return;

  var VER = "__VER__";
  var CODE = __CODE__;
  var doc = document;
  var pending = Object.create(null);
  // Calls that answer more than once (subscriptions): their messages, then
  // their answer, which ends them.
  var streams = Object.create(null);
  var nextId = 1;

  doc.addEventListener("kelv-bridge-answer", function (event) {
    var answer;
    try { answer = JSON.parse(event.detail); } catch (e) { return; }
    if (!answer || typeof answer !== "object") return;
    var stream = streams[answer.id];
    if (stream) {
      if ("push" in answer) { stream.message(answer.push); return; }
      delete streams[answer.id];
      stream.end(answer);
      return;
    }
    var call = pending[answer.id];
    if (!call) return;
    delete pending[answer.id];
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  }, true);

  function send(call) {
    doc.dispatchEvent(new CustomEvent("kelv-bridge-call", { detail: JSON.stringify(call) }));
  }

  // Resolves with the command's result, rejects with its error text.
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = nextId++;
      pending[id] = { resolve: resolve, reject: reject };
      var call = { id: id, cmd: cmd };
      if (args !== undefined) call.args = args;
      send(call);
    });
  }

  // A call whose messages go to message(value) and whose answer to end(answer);
  // its bridge id.
  function stream(cmd, args, message, end) {
    var id = nextId++;
    streams[id] = { message: message, end: end };
    send({ id: id, cmd: cmd, args: args });
    return id;
  }

  function text(x) { return String(x); }
  function textOrEmpty(x) { return x === null || x === undefined ? "" : String(x); }

  // Television convention: __kbLgCb(id, JSON text), looked up when the outcome arrives.
  function tv(cmd, args, id) {
    invoke(cmd, args).then(function (result) {
      var cb = window.__kbLgCb;
      if (typeof cb === "function") cb(id, JSON.stringify(result));
    }, function (error) {
      var cb = window.__kbLgCb;
      if (typeof cb === "function") cb(id, JSON.stringify({ ok: false, err: String(error) }));
    });
  }

  // Preference convention: cb(true or false), or cb(null) on any failure.
  function pref(cmd, args, cb) {
    invoke(cmd, args).then(function (result) {
      if (cb) cb(!!result);
    }, function () {
      if (cb) cb(null);
    });
  }

  function openUrl(u) {
    invoke("open_url", { url: text(u) }).catch(function () {});
  }

  var lgFind = function (id) { tv("lg_find", undefined, id); };
  var lgPair = function (h, id) { tv("lg_pair", { host: text(h) }, id); };
  var lgCmd = function (h, k, u, p, id) {
    tv("lg_cmd", { host: text(h), key: text(k), uri: text(u), payload: textOrEmpty(p) }, id);
  };
  var lgButton = function (h, k, n, id) { tv("lg_button", { host: text(h), key: text(k), name: text(n) }, id); };
  var lgPointer = function (h, k, t, dx, dy, id) {
    tv("lg_pointer", { host: text(h), key: text(k), type: text(t), dx: +dx, dy: +dy }, id);
  };
  function lgCb(id, value) {
    var cb = window.__kbLgCb;
    if (typeof cb === "function") cb(id, JSON.stringify(value));
  }
  // The page's subscription ids, each to its call's bridge id.
  var subscriptions = Object.create(null);
  var lgSubscribe = function (h, k, u, p, id) {
    var callId = stream("lg_subscribe", { host: text(h), key: text(k), uri: text(u), payload: textOrEmpty(p) },
      function (message) { lgCb(id, message); },
      function (answer) {
        if (subscriptions[id] === callId) delete subscriptions[id];
        if (!answer.ok) lgCb(id, { ok: false, err: String(answer.error) });
        else if (answer.value !== null) lgCb(id, answer.value);
      });
    subscriptions[id] = callId;
  };
  var lgUnsubscribe = function (id) {
    var callId = subscriptions[id];
    if (callId === undefined) return;
    delete subscriptions[id];
    invoke("lg_unsubscribe", { id: callId }).catch(function () {});
  };
  var lgWake = function (h, mac, id) { tv("lg_wake", { host: text(h), mac: text(mac) }, id); };
  var samFind = function (id) { tv("sam_find", undefined, id); };
  var samPair = function (h, id) { tv("sam_pair", { host: text(h) }, id); };
  var samCmd = function (h, k, c, id) { tv("sam_cmd", { host: text(h), key: textOrEmpty(k), cmd: text(c) }, id); };

  window.KBWin = {
    ver: VER,
    lgFind: lgFind, lgPair: lgPair, lgCmd: lgCmd, lgButton: lgButton, lgPointer: lgPointer,
    lgSubscribe: lgSubscribe, lgUnsubscribe: lgUnsubscribe, lgWake: lgWake,
    samFind: samFind, samPair: samPair, samCmd: samCmd
  };

  window.KBNative = {
    lgFind: lgFind, lgPair: lgPair, lgCmd: lgCmd, lgButton: lgButton, lgPointer: lgPointer,
    lgSubscribe: lgSubscribe, lgUnsubscribe: lgUnsubscribe, lgWake: lgWake,
    samFind: samFind, samPair: samPair, samCmd: samCmd,
    netPrint: function (h, p, b, id) {
      invoke("net_print", { host: text(h), port: +p, b64: text(b) }).then(function () {
        var cb = window.__kbNetPrintCb;
        if (typeof cb === "function") cb(id, true, "");
      }, function (error) {
        var cb = window.__kbNetPrintCb;
        if (typeof cb === "function") cb(id, false, String(error));
      });
    },
    appVersion: function () { return JSON.stringify({ name: VER, code: CODE }); },
    openUrl: openUrl,
    autostartGet: function (cb) { pref("autostart_get", undefined, cb); },
    autostartSet: function (on, cb) { pref("autostart_set", { on: !!on }, cb); },
    fullscreenGet: function (cb) { pref("fullscreen_get", undefined, cb); },
    fullscreenSet: function (on, cb) { pref("fullscreen_set", { on: !!on }, cb); }
  };

  // New windows go to the default browser; the page gets no window object.
  window.open = function (url) {
    if (!url) return null;
    openUrl(new URL(String(url), location.href).href);
    return null;
  };

  // Links that would open a new window, before the page's own listeners.
  doc.addEventListener("click", function (event) {
    var el = event.target;
    while (el && !(el.localName === "a" && el.getAttribute("target") === "_blank")) el = el.parentElement;
    if (!el || !el.href) return;
    event.preventDefault();
    openUrl(el.href);
  }, true);

  doc.addEventListener("keydown", function (event) {
    if (event.key !== "F11") return;
    event.preventDefault();
    invoke("toggle_fullscreen").catch(function () {});
  }, true);
})();
