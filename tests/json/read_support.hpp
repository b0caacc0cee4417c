#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace vyn::json::test {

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
  std::string out = "{";
  bool first = true;
  for (const auto& [key, member] : kRequired) {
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
  std::string out = "{";
  bool first = true;
  for (const auto& [key, member] : kRequired) {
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

}  // namespace vyn::json::test
