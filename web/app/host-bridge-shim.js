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

  var MALFORMED = "The desktop host sent a malformed reply";

  function message(name, args) {
    var out = { name: String(name), args: {} };
    if (args && typeof args === "object") {
      // Keys whose value is undefined are left out, as JSON would.
      Object.keys(args).forEach(function (key) {
        if (args[key] !== undefined) out.args[key] = args[key];
      });
    }
    return out;
  }

  function post(body) {
    if (!channel || typeof channel.postMessage !== "function") {
      return Promise.reject("The desktop host bridge is not available");
    }
    body.id = ++nextId;
    try {
      return Promise.resolve(channel.postMessage(body)).then(function (reply) {
        if (typeof reply !== "string") return reply;
        try {
          return JSON.parse(reply);
        } catch (_) {
          throw MALFORMED;
        }
      });
    } catch (err) {
      return Promise.reject(String(err && err.message ? err.message : err));
    }
  }

  function unwrap(reply) {
    if (!reply || typeof reply !== "object" || typeof reply.ok !== "boolean") throw MALFORMED;
    if (reply.ok) return reply.value === undefined ? null : reply.value;
    throw reply.error;
  }

  function invoke(name, args) {
    return post(message(name, args)).then(unwrap);
  }

  // Several commands in one message each way: the host runs them in this order and answers
  // once all have answered, so a read that is due with others wakes both processes once.
  function invokeAll(calls) {
    var list = Array.isArray(calls) ? calls : [];
    var sent = post({ batch: list.map(function (c) { return message(c && c.name, c && c.args); }) }).then(function (replies) {
      if (!Array.isArray(replies) || replies.length !== list.length) throw MALFORMED;
      return replies;
    });
    return list.map(function (_, at) {
      return sent.then(function (replies) {
        return unwrap(replies[at]);
      });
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

  var bridge = Object.freeze({ label: label, version: version, invoke: invoke, invokeAll: invokeAll, listen: listen });
  Object.defineProperty(window, "__VYN_HOST__", { value: bridge, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__vynHostEmit", { value: emit, writable: false, configurable: false, enumerable: false });
})();
