// Kelv's bridge, relay side: runs in a script world of its own, in the top
// document only, and is the one script that can reach native code. It carries
// the page side's calls over and their answers back, as JSON texts. Each call
// names the origin of the document this relay was started in, so native code
// can refuse calls from a document the view has already left.
(function () {
  "use strict";
  var ORIGIN = location.protocol + "//" + location.host;
  if (ORIGIN !== __ORIGIN__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.kelv;
  if (!native) return;
  var KEY = __KEY__;

  document.addEventListener("kelv-bridge-call", function (event) {
    if (typeof event.detail !== "string") return;
    native.postMessage([KEY, ORIGIN, event.detail]).then(function (answer) {
      document.dispatchEvent(new CustomEvent("kelv-bridge-answer", { detail: answer }));
    }, function () {});
  }, true);
})();
