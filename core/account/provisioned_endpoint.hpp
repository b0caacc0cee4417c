#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vyn::account {

// One named way to reach the service, a value of the document's `endpoints` map.
struct TransportEndpoint {
    std::string transport;
    std::string host;
    std::uint16_t port = 0;
    std::optional<std::string> uri;
    std::optional<std::string> url;

    bool operator==(const TransportEndpoint&) const = default;
};

// The service's provisioning document as the host reads it. Field names follow the
// document's camelCase keys; the readers check types and required keys only, the
// values are judged by provision_to_account.
struct ProvisionedEndpoint {
    std::optional<std::uint32_t> version;
    std::optional<std::string> domain;
    std::optional<std::string> proxy;
    std::optional<std::vector<std::string>> transports;
    // Keeps no order: consumers must not depend on the document's order.
    std::optional<std::unordered_map<std::string, TransportEndpoint>> endpoints;
    std::optional<std::string> credentialsFlow;
    std::optional<std::string> deviceId;
    std::string username;
    std::string displayName;
    std::string realm;
    std::string ha1;
    std::string registrarHost;
    std::uint16_t registrarPort = 0;
    std::string transport;
    std::string registrarUri;
    std::optional<std::string> wssUrl;
    std::uint32_t expiresSecs = 0;
    std::vector<std::string> codecs;
    std::uint8_t rtpTos = 0;
    std::optional<std::string> codecPreference;
    std::optional<std::uint32_t> inviteRingTimeoutSecs;
    std::string mediaSecurity;
    std::string mediaSecurityReason;
    bool turnRelayAvailable = false;
    std::optional<std::string> apiBase;
    std::string historyPath;
    std::string voicemailPath;
    std::string phonebookPath;
    std::optional<std::string> connectHost;
    std::optional<std::string> instanceId;
    std::optional<std::string> appVersion;
    std::optional<std::string> platform;

    bool operator==(const ProvisionedEndpoint&) const = default;
};

}  // namespace vyn::account
