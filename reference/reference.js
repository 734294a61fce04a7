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
function withId(name) {
  var id = "call-" + nextId++;
  waiting[id] = function (answer) { delete waiting[id]; show(name, answer); };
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

document.getElementById("bridge").textContent =
  typeof KBNative === "object" ? "present, version " + KBWin.ver : "absent (this page is not on the service's host)";

// What reading calls answer right away; nothing here changes the system.
if (typeof KBNative === "object") {
  ["KBWin.ver", "KBNative.appVersion", "KBNative.autostartGet", "KBNative.fullscreenGet"].forEach(function (name) {
    buttons[name].click();
  });
}
