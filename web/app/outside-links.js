// Installed by the desktop host at document start in app-origin views, after host-bridge-shim.js.
// A click on a link that opens in a new window (target "_blank") never navigates the web view:
// an address for the system's own handlers (a web page, a mail or a phone address) goes to the
// host's checked open-URL operation, which hands it to the desktop's default application;
// anything else is dropped.
(function () {
  "use strict";
  var host = window.__VYN_HOST__;
  if (!host || typeof host.invoke !== "function") return;
  var OUTSIDE = /^(?:https?:\/\/|mailto:|tel:)/i;

  function linkOf(target) {
    var element = target && target.nodeType === 1 ? target : target && target.parentElement;
    return element && typeof element.closest === "function" ? element.closest("a[href]") : null;
  }

  document.addEventListener(
    "click",
    function (event) {
      if (event.defaultPrevented || event.button !== 0) return;
      var link = linkOf(event.target);
      if (!link || String(link.target).toLowerCase() !== "_blank") return;
      event.preventDefault();
      var address = link.href;
      if (!OUTSIDE.test(address)) return;
      host.invoke("shell:opener|open_url", { url: address }).catch(function (err) {
        if (window.console) window.console.error(err);
      });
    },
    false
  );
})();
