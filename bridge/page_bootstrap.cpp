#include "bridge/page_bootstrap.hpp"

#include <nlohmann/json.hpp>

#include "formats/json_text.hpp"

namespace quorvel::bridge {

namespace {

// Runs before any page script. It keeps its own references to fetch and JSON so that page code
// replacing those globals later cannot reach or alter the channel, and it leaves nothing on the
// page but the frozen, non-replaceable `window.__quorvel`.
//
// Calls: POST to ipc://localhost/<operation> with the JSON arguments as body; status 200 carries
// the JSON result, any other status the rejection text. Events: the native side runs
// `window.__quorvel.__deliver(event, ids, payloadText)`; every listed subscription still held
// by this page gets `{event, id, payload}` in the order the native side sent them. An event can
// reach the page before the answer of the listen call that made its subscription; it is held
// until that answer arrives.
constexpr const char* kScriptHead = R"js((function () {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__quorvel")) return;
  const label = )js";

constexpr const char* kScriptBody = R"js(;
  const fetchFn = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const later = setTimeout;
  const handlers = new Map();
  const early = new Map();
  let listensInFlight = 0;

  function text(error) {
    return typeof error === "string" ? error : String((error && error.message) || error);
  }

  function call(operation, args) {
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (error) {
      return Promise.reject(text(error));
    }
    return fetchFn("ipc://localhost/" + encode(operation), { method: "POST", body: body, cache: "no-store" }).then(
      function (response) {
        return response.text().then(function (answer) {
          if (!response.ok) throw answer;
          try {
            return answer === "" ? null : parse(answer);
          } catch (error) {
            throw text(error);
          }
        });
      },
      function (error) {
        throw text(error);
      });
  }

  function run(handler, record) {
    try {
      handler(record);
    } catch (error) {
      later(function () { throw error; });
    }
  }

  function deliver(event, ids, payloadText) {
    for (const id of ids) {
      const entry = handlers.get(id);
      const record = { event: event, id: id, payload: parse(payloadText) };
      if (entry) {
        if (entry.event === event) run(entry.handler, record);
      } else if (listensInFlight > 0) {
        if (!early.has(id)) early.set(id, []);
        early.get(id).push(record);
      }
    }
  }

  function listenSettled() {
    listensInFlight -= 1;
    if (listensInFlight === 0) early.clear();
  }

  function unlisten(event, id) {
    handlers.delete(id);
    return call("unlisten", { event: event, id: id }).then(function () {}, function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen needs a handler function");
    listensInFlight += 1;
    return call("listen", { event: event }).then(
      function (id) {
        handlers.set(id, { event: event, handler: handler });
        const held = early.get(id) || [];
        early.delete(id);
        listenSettled();
        for (const record of held) run(handler, record);
        return function () { return unlisten(event, id); };
      },
      function (error) {
        listenSettled();
        throw error;
      });
  }

  const api = {
    label: label,
    invoke: function (name, args) {
      return typeof name === "string" ? call(name, args) : Promise.reject("command name must be a string");
    },
    listen: listen,
    close: function () { return call("close_window", { label: label }); },
    restart: function () { return call("restart", {}); },
  };
  Object.defineProperty(api, "__deliver", { value: deliver });
  Object.freeze(api);
  Object.defineProperty(window, "__quorvel", { value: api, enumerable: true });
})();
)js";

}  // namespace

std::string page_bootstrap_script(const std::string& label) {
  // The label is written as a JSON string literal, which is also a valid script literal.
  return std::string(kScriptHead) + formats::quote_json(label) + kScriptBody;
}

std::string event_delivery_script(const std::string& event, const std::vector<SubscriptionId>& ids,
                                  const std::string& payload_json) {
  std::string script = "window.__quorvel&&window.__quorvel.__deliver(";
  script += formats::quote_json(event);
  script += ",";
  script += nlohmann::json(ids).dump();
  script += ",";
  script += formats::quote_json(payload_json);
  script += ");";
  return script;
}

}  // namespace quorvel::bridge
