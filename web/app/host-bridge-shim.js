// Installed by the desktop host at document start in app-origin views, right after it has set
// window.__VYN_HOST__ = { label, version }. Plain script, no imports: it turns that record into the
// bridge the page uses (see host-bridge-contract.ts).
(function () {
  "use strict";
  var seed = window.__VYN_HOST__;
  if (!seed || typeof seed !== "object" || typeof seed.invoke === "function") return;
  var label = typeof seed.label === "string" ? seed.label : "";
  var version = typeof seed.version === "string" ? seed.version : "";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vyn;
  var nextId = 0;
  var listeners = Object.create(null);

  function invoke(name, args) {
    if (!channel || typeof channel.postMessage !== "function") {
      return Promise.reject("The desktop host bridge is not available");
    }
    var message = { id: ++nextId, name: String(name), args: {} };
    if (args && typeof args === "object") {
      // Keys whose value is undefined are left out, as JSON would.
      Object.keys(args).forEach(function (key) {
        if (args[key] !== undefined) message.args[key] = args[key];
      });
    }
    var sent;
    try {
      sent = channel.postMessage(message);
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
    return Promise.resolve(sent).then(function (reply) {
      if (typeof reply === "string") {
        try {
          reply = JSON.parse(reply);
        } catch (_) {
          throw "The desktop host sent a malformed reply";
        }
      }
      if (!reply || typeof reply !== "object" || typeof reply.ok !== "boolean") {
        throw "The desktop host sent a malformed reply";
      }
      if (reply.ok) return reply.value === undefined ? null : reply.value;
      throw reply.error;
    });
  }

  function listen(name, callback) {
    var key = String(name);
    if (typeof callback !== "function") return function () {};
    var list = listeners[key] || (listeners[key] = []);
    var entry = { cb: callback };
    list.push(entry);
    return function () {
      var current = listeners[key];
      if (!current) return;
      var at = current.indexOf(entry);
      if (at >= 0) current.splice(at, 1);
    };
  }

  function emit(name, payload) {
    var list = listeners[String(name)];
    if (!list) return;
    // A copy, so a callback that removes itself does not skip its neighbour.
    list.slice().forEach(function (entry) {
      try {
        entry.cb(payload);
      } catch (err) {
        if (window.console) window.console.error(err);
      }
    });
  }

  var bridge = Object.freeze({ label: label, version: version, invoke: invoke, listen: listen });
  Object.defineProperty(window, "__VYN_HOST__", { value: bridge, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__vynHostEmit", { value: emit, writable: false, configurable: false, enumerable: false });
})();
