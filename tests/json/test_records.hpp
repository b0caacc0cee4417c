/*
 * Gives the tests enumerations and records as plain types, each paired with a json_describe
 * overload that tells the reader and the writer its name, JSON words or keys, and presence rules.
 * The overloads sit in the namespace of their types, where argument-dependent lookup on `tag_t<T>`
 * can find them. Descriptions nest: Account takes in Registrar and Push, and Document holds a map
 * of Endpoint. The order of fields in a description is the order of writing and of positions in
 * the array form, so moving one changes the texts the tests expect.
 */
#pragma once

// Small records shaped like the system's own: a provisioning-like document with
// a map of nested entries, and an account-like record with nested records and
// enumerations. Field behaviours cover every presence rule.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace vyn::json::test {

enum class Transport : std::uint8_t { udp, tcp, tls, wss };
inline auto json_describe(tag_t<Transport>) {
  // Refusals list the words in this order, as in "expected one of `udp`, `tcp`, `tls`, `wss`".
  return enumeration<Transport>(
      "Transport", {{"udp", Transport::udp}, {"tcp", Transport::tcp}, {"tls", Transport::tls}, {"wss", Transport::wss}});
}

enum class Security : std::uint8_t { cleartext_only, sdes_srtp, sdes_srtp_optional };
inline auto json_describe(tag_t<Security>) {
  return enumeration<Security>("Security", {{"cleartext_only", Security::cleartext_only},
                                            {"sdes_srtp", Security::sdes_srtp},
                                            {"sdes_srtp_optional", Security::sdes_srtp_optional}});
}

enum class Preference : std::uint8_t { automatic, opus, g711 };
// `auto` is a C++ keyword, so the enumerator is `automatic` while the JSON word stays `auto`.
inline auto json_describe(tag_t<Preference>) {
  return enumeration<Preference>(
      "Preference", {{"auto", Preference::automatic}, {"opus", Preference::opus}, {"g711", Preference::g711}});
}

struct Endpoint {
  std::string transport;
  std::string host;
  std::uint16_t port{};
  std::optional<std::string> uri;
  std::optional<std::string> url;
};
inline auto json_describe(tag_t<Endpoint>) {
  // The two defaulted fields come last, so an array of three elements is accepted and one of two
  // is refused; the refusal names the struct and its full count of 5.
  return record<Endpoint>("Endpoint", required("transport", &Endpoint::transport), required("host", &Endpoint::host),
                          required("port", &Endpoint::port), defaulted("uri", &Endpoint::uri),
                          defaulted("url", &Endpoint::url));
}

// Positions 3-9 and 11 are required in the array form; 0-2, 10 and 12 may be
// left out at the end. 12 elements is the shortest array read.
struct Document {
  std::optional<std::uint32_t> version;
  std::optional<std::string> domain;
  // The outer optional lets a missing map differ from an empty one.
  std::optional<std::unordered_map<std::string, Endpoint>> endpoints;
  std::string username;
  std::string realm;
  std::string ha1;
  std::uint16_t registrar_port{};
  std::optional<std::string> wss_url;
  std::uint32_t expires_secs{};
  std::vector<std::string> codecs;
  std::uint8_t rtp_tos{};
  bool relay{};
  std::string history_path;
};
inline auto json_describe(tag_t<Document>) {
  // Position 11 is required, so an array has to carry an element for `rtpTos` at position 10 even
  // though that field is defaulted. Keys may differ from member names: `relay` is read from
  // `turnRelayAvailable`.
  return record<Document>(
      "Document", defaulted("version", &Document::version), defaulted("domain", &Document::domain),
      defaulted("endpoints", &Document::endpoints), required("username", &Document::username),
      required("realm", &Document::realm), required("ha1", &Document::ha1),
      required("registrarPort", &Document::registrar_port), optional("wssUrl", &Document::wss_url),
      required("expiresSecs", &Document::expires_secs), required("codecs", &Document::codecs),
      defaulted("rtpTos", &Document::rtp_tos), required("turnRelayAvailable", &Document::relay),
      defaulted("historyPath", &Document::history_path));
}

struct Registrar {
  std::string host;
  std::uint16_t port{};
  Transport transport{};
  std::optional<std::string> wss_url;
  std::optional<std::string> tls_server_name;
};
inline auto json_describe(tag_t<Registrar>) {
  return record<Registrar>("Registrar", required("host", &Registrar::host), required("port", &Registrar::port),
                           required("transport", &Registrar::transport), optional("wss_url", &Registrar::wss_url),
                           defaulted("tls_server_name", &Registrar::tls_server_name));
}

struct Push {
  std::optional<std::string> pn_provider;
  std::optional<std::string> pn_param;
  std::optional<std::string> pn_prid;
};
inline auto json_describe(tag_t<Push>) {
  return record<Push>("Push", optional("pn_provider", &Push::pn_provider), optional("pn_param", &Push::pn_param),
                      optional("pn_prid", &Push::pn_prid));
}

// Positions 0-4 and 6 are required; 7 elements is the shortest array read.
struct Account {
  std::string username;
  Registrar registrar;
  std::uint32_t expires_secs{};
  Push push;
  Security media_security{};
  std::uint8_t rtp_tos{};
  std::vector<std::string> codecs;
  // The initial value differs from the described default, so a missing key, which gives
  // `automatic`, can be told from a member left untouched.
  Preference codec_preference{Preference::opus};
  std::uint32_t invite_ring_timeout_secs{};
  std::optional<std::string> instance_id;
};
inline auto json_describe(tag_t<Account>) {
  // A missing `invite_ring_timeout_secs` reads as 60, while an Account built in code starts at 0.
  return record<Account>(
      "Account", required("username", &Account::username), required("registrar", &Account::registrar),
      required("expires_secs", &Account::expires_secs), required("push", &Account::push),
      required("media_security", &Account::media_security), defaulted("rtp_tos", &Account::rtp_tos),
      required("codecs", &Account::codecs), defaulted("codec_preference", &Account::codec_preference, Preference::automatic),
      defaulted("invite_ring_timeout_secs", &Account::invite_ring_timeout_secs, 60u),
      defaulted("instance_id", &Account::instance_id));
}

// Key material: byte lists and a wide optional integer.
struct Keys {
  // The only required field: a text meant to be read to its end without refusal has to carry it,
  // even as an empty list.
  std::vector<std::uint8_t> master_key;
  std::optional<std::uint64_t> lifetime;
  std::int64_t started_at{};
  double level{};
};
inline auto json_describe(tag_t<Keys>) {
  return record<Keys>("Keys", required("master_key", &Keys::master_key), optional("lifetime", &Keys::lifetime),
                      defaulted("started_at", &Keys::started_at), defaulted("level", &Keys::level));
}

}  // namespace vyn::json::test
