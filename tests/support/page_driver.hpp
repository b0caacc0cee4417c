#pragma once

// What a driver script shares: the JavaScript a test runs in the real host's main window to
// read the page and click what a user would, while the test types and presses keys through
// the X server.

#include <string>
#include <string_view>

namespace vyn::test {

// The helpers, for a driver that has `print(text)` in scope: sleep(ms); $(sel) and $$(sel);
// until(what, probe, ms = 90000), the probe's first truthy answer, or an Error "no <what>";
// click(what, sel), once the element is there and enabled; focused(id); and go(what), which
// prints "wait <what>" and waits for the test's next F9.
inline constexpr std::string_view kDriverHelpers = R"JS(
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const $ = (sel) => document.querySelector(sel);
  const $$ = (sel) => [...document.querySelectorAll(sel)];
  const until = async (what, probe, ms = 90000) => {
    const end = Date.now() + ms;
    for (;;) {
      let found = null;
      try { found = probe(); } catch { found = null; }
      if (found) return found;
      if (Date.now() > end) throw new Error(`no ${what}`);
      await sleep(50);
    }
  };
  const click = async (what, sel) => {
    const el = await until(what, () => { const e = $(sel); return e && !e.disabled ? e : null; });
    el.click();
    return el;
  };
  const focused = (id) => document.activeElement && document.activeElement.id === id;
  let goes = 0;
  document.addEventListener("keydown", (e) => { if (e.key === "F9") { goes += 1; e.preventDefault(); } }, true);
  const go = async (what) => { const want = goes + 1; await print(`wait ${what}`); await until(`F9 for ${what}`, () => goes >= want, 300000); };
)JS";

// `driver` with its one DRIVER_HELPERS line replaced by the helpers.
inline std::string with_driver_helpers(std::string driver) {
    constexpr std::string_view placeholder = "DRIVER_HELPERS";
    driver.replace(driver.find(placeholder), placeholder.size(), kDriverHelpers);
    return driver;
}

}  // namespace vyn::test
