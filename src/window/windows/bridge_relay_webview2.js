// Kelv's bridge, relay side in WebView2: carries the page side's calls to the
// program and the answers back, as JSON texts, in the top document of the
// service's origin only. The program checks which document sent each call
// and answers that document only.
(function () {
  "use strict";
  if (window !== window.top) return;
  if (location.protocol + "//" + location.host !== __ORIGIN__) return;
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;

  document.addEventListener("kelv-bridge-call", function (event) {
    if (typeof event.detail === "string") webview.postMessage(event.detail);
  }, true);
  webview.addEventListener("message", function (event) {
    if (typeof event.data !== "string") return;
    document.dispatchEvent(new CustomEvent("kelv-bridge-answer", { detail: event.data }));
  });
})();
