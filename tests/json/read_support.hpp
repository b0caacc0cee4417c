#pragma once

#include <initializer_list>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vyn::json::test {

// A refused text and the reader's message for it; named in test output by `name`.
struct FailCase {
  const char* name;
  std::string text;
  std::string message;
};

inline void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// The members of `required` on line 1 (minus the keys in `drop`), then `extra` alone
// on line 2, so that a column counts within `extra`.
inline std::string assemble(std::span<const std::pair<std::string_view, std::string_view>> required,
                            std::string_view extra, std::initializer_list<std::string_view> drop) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, member] : required) {
    bool dropped = false;
    for (auto d : drop) dropped = dropped || d == key;
    if (dropped) continue;
    if (!first) out += ',';
    out += member;
    first = false;
  }
  if (!extra.empty()) {
    if (!first) out += ',';
    out += '\n';
    out += extra;
  }
  return out + "}";
}

// A provisioning-like document: its required members on line 1 (minus `drop`),
// then `extra` alone on line 2, so that a column counts within `extra`.
inline std::string document(std::string_view extra, std::initializer_list<std::string_view> drop = {}) {
  static constexpr std::pair<std::string_view, std::string_view> kRequired[] = {
      {"username", R"("username":"u")"},
      {"realm", R"("realm":"r")"},
      {"ha1", R"("ha1":"h")"},
      {"registrarPort", R"("registrarPort":5060)"},
      {"expiresSecs", R"("expiresSecs":3600)"},
      {"codecs", R"("codecs":["opus"])"},
      {"turnRelayAvailable", R"("turnRelayAvailable":true)"},
  };
  return assemble(kRequired, extra, drop);
}

// An account-like record in the same layout.
inline std::string account(std::string_view extra, std::initializer_list<std::string_view> drop = {}) {
  static constexpr std::pair<std::string_view, std::string_view> kRequired[] = {
      {"username", R"("username":"u")"},
      {"registrar", R"("registrar":{"host":"h","port":5060,"transport":"udp"})"},
      {"expires_secs", R"("expires_secs":3600)"},
      {"push", R"("push":{})"},
      {"media_security", R"("media_security":"sdes_srtp")"},
      {"codecs", R"("codecs":["opus"])"},
  };
  return assemble(kRequired, extra, drop);
}

}  // namespace vyn::json::test
