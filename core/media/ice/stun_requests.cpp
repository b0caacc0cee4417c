/*
 * Builds the complete datagrams for Binding and Allocate requests, and the matching success
 * responses for a gather without a network. Each builder fills a StunMessage with the caller's
 * transaction id and lets encode_stun_message produce the bytes. The signed Allocate goes further:
 * it patches the length in the encoded header, computes an HMAC over the result and appends it by
 * hand, because the signature has to cover the finished bytes before it.
 */
#include "core/media/ice/stun_requests.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <stdexcept>
#include <string>

namespace vyn::media {

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// 17 is the IP protocol number of UDP; the other three bytes are reserved and stay zero.
StunAttribute requested_transport_udp() { return {stun_attr::kRequestedTransport, {17, 0, 0, 0}}; }
// 0x0258 is 600, the requested lifetime in seconds as a 32-bit big-endian number.
StunAttribute lifetime_600() { return {stun_attr::kLifetime, {0x00, 0x00, 0x02, 0x58}}; }
StunAttribute software() { return {stun_attr::kSoftware, bytes_of(kStunSoftware)}; }

StunAttribute address_attribute(std::uint16_t type, const Ipv4SocketAddress& address) {
  const auto value = xor_address_value(address);
  return {type, {value.begin(), value.end()}};
}

// The long-term credential key is the MD5 of username, realm and password joined by colons. All
// three must match what the server holds byte for byte, or its check of the signature fails.
std::array<std::uint8_t, 16> long_term_key(std::string_view username, std::string_view realm,
                                           std::string_view password) {
  std::string input;
  input.reserve(username.size() + realm.size() + password.size() + 2);
  input.append(username).append(":").append(realm).append(":").append(password);
  std::array<std::uint8_t, 16> key{};
  unsigned int size = 0;
  // A crypto library may refuse MD5 by policy, so this call can fail in normal use; the exception
  // keeps a zeroed key from being used.
  if (EVP_Digest(input.data(), input.size(), key.data(), &size, EVP_md5(), nullptr) != 1 || size != key.size()) {
    throw std::runtime_error("MD5 digest unavailable");
  }
  return key;
}

}  // namespace

std::vector<std::uint8_t> build_binding_request(const StunTransactionId& id) {
  StunMessage message;
  message.message_type = stun_type::kBindingRequest;
  message.transaction_id = id;
  message.attributes = {software()};
  return encode_stun_message(message);
}

// Carries no credentials. A server that demands them answers 401 with the realm and nonce for
// encode_stun_with_integrity.
std::vector<std::uint8_t> build_allocate_request(const StunTransactionId& id) {
  StunMessage message;
  message.message_type = stun_type::kAllocateRequest;
  message.transaction_id = id;
  message.attributes = {requested_transport_udp(), lifetime_600(), software()};
  return encode_stun_message(message);
}

// Realm and nonce must be those of the server's challenge. They are encoded before the signature,
// which covers only what precedes it. Throws runtime_error if either digest cannot be computed.
std::vector<std::uint8_t> encode_stun_with_integrity(const StunTransactionId& id, std::string_view username,
                                                     std::string_view realm, std::string_view nonce,
                                                     std::string_view password) {
  StunMessage message;
  message.message_type = stun_type::kAllocateRequest;
  message.transaction_id = id;
  message.attributes = {requested_transport_udp(),
                        lifetime_600(),
                        {stun_attr::kUsername, bytes_of(username)},
                        {stun_attr::kRealm, bytes_of(realm)},
                        {stun_attr::kNonce, bytes_of(nonce)},
                        software()};
  auto out = encode_stun_message(message);
  // The integrity covers a header whose length already counts the 24 bytes that follow.
  const std::size_t length = out.size() - 20 + 24;
  // Bytes 2 and 3 hold the header's length. With a 100-byte body, 124 is written as 00 7C; signing
  // the old length would give a value the server cannot reproduce.
  out[2] = static_cast<std::uint8_t>(length >> 8);
  out[3] = static_cast<std::uint8_t>(length);

  const auto key = long_term_key(username, realm, password);
  std::array<std::uint8_t, 20> mac{};
  unsigned int mac_size = 0;
  // Covers everything encoded so far, the header and the attributes' zero padding included.
  if (HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), out.data(), out.size(), mac.data(), &mac_size) ==
          nullptr ||
      mac_size != mac.size()) {
    throw std::runtime_error("HMAC-SHA1 unavailable");
  }
  // Type 0x0008 and length 0x0014, that is 20. These four bytes plus the 20-byte MAC are the 24
  // already counted above.
  out.insert(out.end(), {0x00, 0x08, 0x00, 0x14});
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

// Addresses go in masked, so the response takes the same decoding path as one from a real server.
std::vector<std::uint8_t> synth_binding_response(const StunTransactionId& id, const Ipv4SocketAddress& mapped) {
  StunMessage message;
  message.message_type = stun_type::kBindingSuccess;
  message.transaction_id = id;
  message.attributes = {address_attribute(stun_attr::kXorMappedAddress, mapped)};
  return encode_stun_message(message);
}

std::vector<std::uint8_t> synth_allocate_response(const StunTransactionId& id, const Ipv4SocketAddress& relayed,
                                                  const Ipv4SocketAddress& mapped) {
  StunMessage message;
  message.message_type = stun_type::kAllocateSuccess;
  message.transaction_id = id;
  message.attributes = {address_attribute(stun_attr::kXorRelayedAddress, relayed),
                        address_attribute(stun_attr::kXorMappedAddress, mapped), lifetime_600()};
  return encode_stun_message(message);
}

}  // namespace vyn::media
