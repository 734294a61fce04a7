// Kelv's bridge, relay side: runs in a script world of its own, in the top
// document only, and is the one script that can reach native code. It carries
// the page side's calls over and their answers back, as JSON texts. Each call
// names the origin of the document this relay was started in, so native code
// can refuse calls from a document the view has already left, and the
// document's own random name, which a subscription's messages must carry to
// be handed to it: native code sends them to whatever document the view shows.
(function () {
  "use strict";
  var ORIGIN = location.protocol + "//" + location.host;
  if (ORIGIN !== __ORIGIN__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var native = handlers && handlers.kelv;
  if (!native) return;
  var KEY = __KEY__;
  var DOC = Array.prototype.map.call(crypto.getRandomValues(new Uint32Array(4)), function (n) {
    return ("0000000" + n.toString(16)).slice(-8);
  }).join("");

  function deliver(text) {
    document.dispatchEvent(new CustomEvent("kelv-bridge-answer", { detail: text }));
  }

  document.addEventListener("kelv-bridge-call", function (event) {
    if (typeof event.detail !== "string") return;
    native.postMessage([KEY, ORIGIN, DOC, event.detail]).then(function (answer) {
      if (answer) deliver(answer);  // a subscription's come as messages
    }, function () {});
  }, true);

  // Native code's messages for a document: taken only by the one named.
  window.__kelvMessage = function (doc, text) {
    if (doc !== DOC) return false;
    deliver(text);
    return true;
  };
})();
