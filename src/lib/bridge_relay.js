// Kelv's bridge, relay side: runs in a script world of its own, in the top
// document only, and is the one script that can reach native code. It carries
// the page side's calls over and their answers back, as JSON texts.
(function () {
  "use strict";
  if (location.hostname !== __HOST__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.kelv;
  if (!native) return;
  var KEY = __KEY__;

  document.addEventListener("kelv-bridge-call", function (event) {
    if (typeof event.detail !== "string") return;
    native.postMessage([KEY, event.detail]).then(function (answer) {
      document.dispatchEvent(new CustomEvent("kelv-bridge-answer", { detail: answer }));
    }, function () {});
  }, true);
})();
