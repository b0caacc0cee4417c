/*
 * Ties each JSON key of the provisioning document to the struct member that receives it, so that
 * both ways of reading share one list. The description of an endpoint serves the values of the
 * document's endpoints map. Whether a key may be missing is settled here, while the meaning of the
 * values is left to provision_to_account, which runs on the finished struct.
 */
#pragma once

// The one JSON mapping of the provisioning document, read from text or from an already
// parsed object. The readers check JSON types, required and repeated keys only.

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/account/provisioned_endpoint.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

// The tag argument carries no data and only selects the overload by type. Because the tag names a
// type of this namespace, argument-dependent lookup can find the function here, so it should stay
// beside the type it describes. A port of 0 is not judged at this stage; registrar_port later
// passes over such an entry.
inline auto json_describe(json::tag_t<TransportEndpoint>) {
    using T = TransportEndpoint;
    // An endpoint needs its transport, host and port, while uri and url may be left out, as in
    // {"transport": "tls", "host": "sip.example.com", "port": 5061}.
    return json::record<T>("TransportEndpoint",                      //
                           json::required("transport", &T::transport),  //
                           json::required("host", &T::host),            //
                           json::required("port", &T::port),            //
                           json::defaulted("uri", &T::uri),             //
                           json::defaulted("url", &T::url));
}

// The return type is deduced, so the body has to be visible wherever the description is used;
// inline lets several source files include it.
inline auto json_describe(json::tag_t<ProvisionedEndpoint>) {
    using P = ProvisionedEndpoint;
    // The version, domain and proxy may be missing here because documents without a version are
    // accepted; check_version asks for the other two once the version is 2. Keys such as deviceId,
    // apiBase, turnRelayAvailable and historyPath are read into the struct, but
    // provision_to_account does not carry them into the account. A new member needs an entry in
    // this list to be filled from JSON.
    return json::record<P>("ProvisionedEndpoint",                                       //
                           json::defaulted("version", &P::version),                     //
                           json::defaulted("domain", &P::domain),                       //
                           json::defaulted("proxy", &P::proxy),                         //
                           json::defaulted("transports", &P::transports),               //
                           json::defaulted("endpoints", &P::endpoints),                 //
                           json::defaulted("credentialsFlow", &P::credentialsFlow),     //
                           json::defaulted("deviceId", &P::deviceId),                   //
                           json::required("username", &P::username),                    //
                           json::required("displayName", &P::displayName),              //
                           json::required("realm", &P::realm),                          //
                           json::required("ha1", &P::ha1),                              //
                           json::required("registrarHost", &P::registrarHost),          //
                           json::required("registrarPort", &P::registrarPort),          //
                           json::required("transport", &P::transport),                  //
                           json::required("registrarUri", &P::registrarUri),            //
                           json::optional("wssUrl", &P::wssUrl),                        // position required
                           json::required("expiresSecs", &P::expiresSecs),              //
                           json::required("codecs", &P::codecs),                        //
                           json::defaulted("rtpTos", &P::rtpTos),                       //
                           json::defaulted("codecPreference", &P::codecPreference),     //
                           json::defaulted("inviteRingTimeoutSecs", &P::inviteRingTimeoutSecs),
                           json::required("mediaSecurity", &P::mediaSecurity),              //
                           json::required("mediaSecurityReason", &P::mediaSecurityReason),  //
                           json::required("turnRelayAvailable", &P::turnRelayAvailable),    //
                           json::defaulted("apiBase", &P::apiBase),                         //
                           json::defaulted("historyPath", &P::historyPath),                 //
                           json::defaulted("voicemailPath", &P::voicemailPath),             //
                           json::defaulted("phonebookPath", &P::phonebookPath),             //
                           json::defaulted("connectHost", &P::connectHost),                 //
                           json::defaulted("instanceId", &P::instanceId),                   //
                           json::defaulted("appVersion", &P::appVersion),                   //
                           json::defaulted("platform", &P::platform));
}

// From JSON text: the object or the array form; errors end with their position.
json::Result<ProvisionedEndpoint> deserialize_provisioning(std::string_view text);

// From a parsed JSON object: object form only; errors carry no position.
json::Result<ProvisionedEndpoint> provisioned_endpoint_from_value(const nlohmann::json& value);

}  // namespace vyn::account
