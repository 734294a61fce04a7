// The reference service page: what a service developer reads first. Each row
// calls one bridge member and shows the answer it gets.
"use strict";

var outputs = {};
var results = [];  // every answer, in order, for tests

function show(name, value) {
  var text = typeof value === "string" ? value : JSON.stringify(value);
  outputs[name].textContent = text;
  results.push({ member: name, value: value });
}

// The bridge's callbacks: television answers and print answers by call id.
var waiting = {};
window.__kbLgCb = function (id, json) { if (waiting[id]) waiting[id](json); };
window.__kbNetPrintCb = function (id, ok, err) { if (waiting[id]) waiting[id]({ ok: ok, err: err }); };
var nextId = 1;
function withId(name, then) {
  var id = "call-" + nextId++;
  waiting[id] = function (answer) {
    delete waiting[id];
    show(name, answer);
    if (then) then(JSON.parse(answer));
  };
  return id;
}

function field(row, placeholder, value) {
  var input = document.createElement("input");
  input.placeholder = placeholder;
  input.value = value || "";
  row.appendChild(input);
  return input;
}

var rows = [
  ["KBWin.ver", [], function () { show("KBWin.ver", KBWin.ver); }],
  ["KBNative.appVersion", [], function () { show("KBNative.appVersion", KBNative.appVersion()); }],
  ["KBNative.lgFind", [], function () { KBNative.lgFind(withId("KBNative.lgFind")); }],
  ["KBNative.lgPair", ["host"], function (h) { KBNative.lgPair(h, withId("KBNative.lgPair")); }],
  ["KBNative.lgCmd", ["host", "key", "uri", "payload"], function (h, k, u, p) { KBNative.lgCmd(h, k, u, p, withId("KBNative.lgCmd")); }],
  ["KBNative.lgButton", ["host", "key", "name"], function (h, k, n) { KBNative.lgButton(h, k, n, withId("KBNative.lgButton")); }],
  ["KBNative.lgPointer", ["host", "key", "type", "dx", "dy"], function (h, k, t, x, y) { KBNative.lgPointer(h, k, t, x, y, withId("KBNative.lgPointer")); }],
  ["KBNative.lgSubscribe", ["host", "key", "uri", "payload"], function (h, k, u, p) {
    // Every message shows in the row, until lgUnsubscribe.
    KBNative.lgSubscribe(h, k, u, p, "row-subscription");
    waiting["row-subscription"] = function (answer) { show("KBNative.lgSubscribe", answer); };
  }],
  ["KBNative.lgUnsubscribe", [], function () {
    KBNative.lgUnsubscribe("row-subscription");
    show("KBNative.lgUnsubscribe", "(no answer by design)");
  }],
  ["KBNative.lgWake", ["host", "mac"], function (h, m) { KBNative.lgWake(h, m, withId("KBNative.lgWake")); }],
  ["KBNative.samFind", [], function () { KBNative.samFind(withId("KBNative.samFind")); }],
  ["KBNative.samPair", ["host"], function (h) { KBNative.samPair(h, withId("KBNative.samPair")); }],
  ["KBNative.samCmd", ["host", "token", "cmd"], function (h, k, c) { KBNative.samCmd(h, k, c, withId("KBNative.samCmd")); }],
  ["KBNative.netPrint", ["host", "port", "base64"], function (h, p, b) { KBNative.netPrint(h, p, b, withId("KBNative.netPrint")); }],
  ["KBNative.openUrl", ["url"], function (u) { KBNative.openUrl(u); show("KBNative.openUrl", "(no answer by design)"); }],
  ["KBNative.autostartGet", [], function () { KBNative.autostartGet(function (v) { show("KBNative.autostartGet", v); }); }],
  ["KBNative.autostartSet", ["true/false"], function (on) { KBNative.autostartSet(on === "true", function (v) { show("KBNative.autostartSet", v); }); }],
  ["KBNative.fullscreenGet", [], function () { KBNative.fullscreenGet(function (v) { show("KBNative.fullscreenGet", v); }); }],
  ["KBNative.fullscreenSet", ["true/false"], function (on) { KBNative.fullscreenSet(on === "true", function (v) { show("KBNative.fullscreenSet", v); }); }],
  ["KBWin.lgFind (same function)", [], function () { KBWin.lgFind(withId("KBWin.lgFind (same function)")); }]
];

var table = document.getElementById("members");
var buttons = {};
rows.forEach(function (row) {
  var tr = table.insertRow();
  tr.insertCell().textContent = row[0];
  var args = tr.insertCell();
  var inputs = row[1].map(function (p) { return field(args, p); });
  var button = document.createElement("button");
  button.textContent = "call";
  button.addEventListener("click", function () { row[2].apply(null, inputs.map(function (i) { return i.value; })); });
  tr.insertCell().appendChild(button);
  outputs[row[0]] = document.createElement("output");
  tr.insertCell().appendChild(outputs[row[0]]);
  buttons[row[0]] = button;
});

// The LG remote's D-pad: each button is one lgButton call to the set in the
// fields above it.
var dpad = document.getElementById("lg-dpad");
var dpadHost = field(dpad.querySelector(".fields"), "host");
var dpadKey = field(dpad.querySelector(".fields"), "key");
dpadHost.id = "lg-dpad-host";
dpadKey.id = "lg-dpad-key";
outputs["LG D-pad"] = dpad.querySelector("output");
Array.prototype.forEach.call(dpad.querySelectorAll("button[data-name]"), function (button) {
  button.addEventListener("click", function () {
    KBNative.lgButton(dpadHost.value, dpadKey.value, button.dataset.name, withId("LG D-pad"));
  });
});

// The LG touchpad: a drag moves the set's pointer, a tap clicks, the wheel or
// a two-finger drag scrolls. At most one call is in flight per pad; what the
// finger does meanwhile is gathered and goes with the next call, so a fast
// drag loses nothing. Each call carries at most 1000 per axis.
var touchpad = document.getElementById("lg-touchpad");
outputs["LG touchpad"] = dpad.querySelector("output");
var pad = { busy: false, moved: { x: 0, y: 0 }, scrolled: { x: 0, y: 0 }, clicks: 0 };
function clamp(v) { return Math.max(-1000, Math.min(1000, v)); }
function padSend() {
  if (pad.busy) return;
  var type, dx = 0, dy = 0;
  if (pad.moved.x || pad.moved.y) {
    type = "move"; dx = clamp(pad.moved.x); dy = clamp(pad.moved.y);
    pad.moved.x -= dx; pad.moved.y -= dy;
  } else if (pad.scrolled.x || pad.scrolled.y) {
    type = "scroll"; dx = clamp(pad.scrolled.x); dy = clamp(pad.scrolled.y);
    pad.scrolled.x -= dx; pad.scrolled.y -= dy;
  } else if (pad.clicks) {
    type = "click"; pad.clicks--;
  } else {
    return;
  }
  pad.busy = true;
  var id = "call-" + nextId++;
  waiting[id] = function (answer) {
    delete waiting[id];
    show("LG touchpad", answer);
    pad.busy = false;
    padSend();
  };
  KBNative.lgPointer(dpadHost.value, dpadKey.value, type, dx, dy, id);
}
var drag = null;
touchpad.addEventListener("pointerdown", function (e) {
  drag = { x: e.clientX, y: e.clientY, travel: 0 };
  if (touchpad.setPointerCapture && e.isTrusted) touchpad.setPointerCapture(e.pointerId);
});
touchpad.addEventListener("pointermove", function (e) {
  if (!drag || twoFingers) return;
  var dx = Math.round(e.clientX - drag.x), dy = Math.round(e.clientY - drag.y);
  if (!dx && !dy) return;
  drag.x += dx; drag.y += dy; drag.travel += Math.abs(dx) + Math.abs(dy);
  pad.moved.x += dx; pad.moved.y += dy;
  padSend();
});
touchpad.addEventListener("pointerup", function () {
  if (drag && drag.travel < 4 && !twoFingers) { pad.clicks++; padSend(); }
  drag = null;
});
touchpad.addEventListener("pointercancel", function () { drag = null; });
touchpad.addEventListener("wheel", function (e) {
  e.preventDefault();
  pad.scrolled.x += Math.round(e.deltaX); pad.scrolled.y += Math.round(e.deltaY);
  padSend();
}, { passive: false });
// Two fingers: their middle's travel scrolls.
var twoFingers = null;
function middle(touches) {
  return { x: (touches[0].clientX + touches[1].clientX) / 2, y: (touches[0].clientY + touches[1].clientY) / 2 };
}
touchpad.addEventListener("touchstart", function (e) { if (e.touches.length === 2) twoFingers = middle(e.touches); });
touchpad.addEventListener("touchmove", function (e) {
  if (!twoFingers || e.touches.length !== 2) return;
  e.preventDefault();
  var now = middle(e.touches);
  pad.scrolled.x += Math.round(now.x - twoFingers.x); pad.scrolled.y += Math.round(now.y - twoFingers.y);
  twoFingers = now;
  padSend();
}, { passive: false });
touchpad.addEventListener("touchend", function (e) { if (e.touches.length < 2) twoFingers = null; });

// Samsung typing: the field's text goes to the set's focused input.
// A paired LG set followed live: its volume and mute state and the
// foreground app come from subscriptions; the MAC address, read once after
// pairing, is kept beside the key for the power button.
var live = document.getElementById("lg-live");
var liveHost = field(live.querySelector(".fields"), "host");
var liveKey = field(live.querySelector(".fields"), "key");
liveHost.id = "lg-live-host";
liveKey.id = "lg-live-key";
outputs["LG live"] = live.querySelector("output");
function remembered(host) {
  try { return JSON.parse(localStorage.getItem("lg:" + host)) || {}; } catch (e) { return {}; }
}
function remember(host, set) { localStorage.setItem("lg:" + host, JSON.stringify(set)); }
liveHost.addEventListener("change", function () { liveKey.value = remembered(liveHost.value).key || ""; });
function readMac(host, key) {
  KBNative.lgCmd(host, key, "ssap://com.webos.service.connectionmanager/getinfo", "", withId("LG live", function (answer) {
    var info = answer.data || {};
    var mac = (info.wiredInfo && info.wiredInfo.macAddress) || (info.wifiInfo && info.wifiInfo.macAddress);
    if (mac) remember(host, { key: key, mac: mac });
  }));
}
document.getElementById("lg-live-pair").addEventListener("click", function () {
  var host = liveHost.value;
  KBNative.lgPair(host, withId("LG live", function (paired) {
    if (!paired.key) return;
    liveKey.value = paired.key;
    remember(host, { key: paired.key });
    readMac(host, paired.key);
  }));
});
// Both volume shapes: the old one and webOS 6's volumeStatus.
function volumeText(data) {
  var status = data.volumeStatus || data;
  var muted = status.muteStatus !== undefined ? status.muteStatus : status.muted;
  return status.volume + (muted ? " (muted)" : "");
}
document.getElementById("lg-live-follow").addEventListener("click", function () {
  var host = liveHost.value, key = liveKey.value;
  ["live-volume", "live-app"].forEach(function (id) { KBNative.lgUnsubscribe(id); });
  waiting["live-volume"] = function (answer) {
    var message = JSON.parse(answer);
    if (message.ok) document.getElementById("lg-live-volume").textContent = volumeText(message.data);
    else show("LG live", answer);
  };
  waiting["live-app"] = function (answer) {
    var message = JSON.parse(answer);
    if (message.ok) document.getElementById("lg-live-app").textContent = message.data.appId || "–";
    else show("LG live", answer);
  };
  KBNative.lgSubscribe(host, key, "ssap://audio/getVolume", "", "live-volume");
  KBNative.lgSubscribe(host, key, "ssap://com.webos.applicationManager/getForegroundAppInfo", "", "live-app");
});
document.getElementById("lg-live-power").addEventListener("click", function () {
  var mac = remembered(liveHost.value).mac;
  if (!mac) { show("LG live", "pair first: the MAC address is read after pairing"); return; }
  KBNative.lgWake(liveHost.value, mac, withId("LG live"));
});

// A Samsung set's installed apps, each a button that launches it.
var samApps = document.getElementById("sam-apps");
var samAppsHost = field(samApps.querySelector(".fields"), "host");
var samAppsToken = field(samApps.querySelector(".fields"), "token");
outputs["Samsung apps"] = samApps.querySelector("output");
document.getElementById("sam-apps-load").addEventListener("click", function () {
  KBNative.samCmd(samAppsHost.value, samAppsToken.value, JSON.stringify({ apps: null }), withId("Samsung apps", function (answer) {
    var list = document.getElementById("sam-apps-list");
    list.textContent = "";
    (answer.data || []).forEach(function (app) {
      var button = document.createElement("button");
      button.textContent = app.name || app.appId;
      button.addEventListener("click", function () {
        KBNative.samCmd(samAppsHost.value, samAppsToken.value, JSON.stringify({ launch: app.appId }), withId("Samsung apps"));
      });
      list.appendChild(button);
    });
  }));
});

var samText = document.getElementById("sam-text");
var samHost = field(samText.querySelector(".fields"), "host");
var samToken = field(samText.querySelector(".fields"), "token");
samHost.id = "sam-text-host";
samToken.id = "sam-text-token";
outputs["Samsung typing"] = samText.querySelector("output");
document.getElementById("sam-text-send").addEventListener("click", function () {
  var text = document.getElementById("sam-text-value").value;
  KBNative.samCmd(samHost.value, samToken.value, JSON.stringify({ text: text }), withId("Samsung typing"));
});

document.getElementById("bridge").textContent =
  typeof KBNative === "object" ? "present, version " + KBWin.ver : "absent (this page is not on the service's host)";

// What reading calls answer right away; nothing here changes the system.
if (typeof KBNative === "object") {
  ["KBWin.ver", "KBNative.appVersion", "KBNative.autostartGet", "KBNative.fullscreenGet"].forEach(function (name) {
    buttons[name].click();
  });
}
