/*
 * Maps the account types to JSON through json_describe overloads, which are told apart by the type
 * in their tag argument. The enum overloads give word tables, the struct overloads give field
 * lists, and the account's list reaches the others through its registrar, push, media_security and
 * codec_preference members. The return types are deduced, so the bodies have to be visible
 * wherever a description is used, which is why they are inline in a header.
 */
#pragma once

// The JSON form in which an account is read (the lab path). The account is never
// written as JSON.

#include <string_view>

#include "core/account/account_config.hpp"
#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace vyn::account {

// transport_kind_word dereferences its lookup in this table, so a new enumerator needs a row here
// as well. There is no row for "ws".
inline auto json_describe(json::tag_t<TransportKind>) {
    return json::enumeration<TransportKind>(
        "TransportKind",
        {{"udp", TransportKind::udp}, {"tcp", TransportKind::tcp}, {"tls", TransportKind::tls}, {"wss", TransportKind::wss}});
}

inline auto json_describe(json::tag_t<MediaSecurityMode>) {
    return json::enumeration<MediaSecurityMode>("MediaSecurityMode",
                                                {{"cleartext_only", MediaSecurityMode::cleartext_only},
                                                 {"sdes_srtp", MediaSecurityMode::sdes_srtp},
                                                 {"sdes_srtp_optional", MediaSecurityMode::sdes_srtp_optional}});
}

// The word "auto" differs from its enumerator because auto is a C++ keyword.
inline auto json_describe(json::tag_t<CodecPreference>) {
    return json::enumeration<CodecPreference>(
        "CodecPreference",
        {{"auto", CodecPreference::automatic}, {"opus", CodecPreference::opus}, {"g711", CodecPreference::g711}});
}

// The rows follow the member order of the struct. In the array form values carry no keys, so
// moving a row changes which value lands in which member.
inline auto json_describe(json::tag_t<RegistrarConfig>) {
    using R = RegistrarConfig;
    return json::record<R>("RegistrarConfig",                                    //
                           json::required("host", &R::host),                     //
                           json::required("port", &R::port),                     //
                           json::required("transport", &R::transport),           //
                           json::required("registrar_uri", &R::registrar_uri),   //
                           json::optional("wss_url", &R::wss_url),               // position required
                           json::defaulted("tls_server_name", &R::tls_server_name));
}

// Each field here is optional, yet the account's own "push" key is required, so an account without
// push parameters still has to carry the block.
inline auto json_describe(json::tag_t<PushParams>) {
    using P = PushParams;
    return json::record<P>("PushParams",                                //
                           json::optional("pn_provider", &P::pn_provider),  //
                           json::optional("pn_param", &P::pn_param),        //
                           json::optional("pn_prid", &P::pn_prid));
}

// Row order matters here as it does for the registrar: rtp_tos is the tenth row and codecs the
// eleventh, although the first is defaulted and the second required. The defaults automatic and
// 60u repeat the member initialisers of AccountConfig; change both together, or an account built
// in code and one read from JSON will differ.
inline auto json_describe(json::tag_t<AccountConfig>) {
    using A = AccountConfig;
    return json::record<A>("AccountConfig",                                           //
                           json::required("username", &A::username),                  //
                           json::required("display_name", &A::display_name),          //
                           json::required("realm", &A::realm),                        //
                           json::required("ha1", &A::ha1),                            //
                           json::required("registrar", &A::registrar),                //
                           json::required("expires_secs", &A::expires_secs),          //
                           json::required("push", &A::push),                          //
                           json::required("media_security", &A::media_security),      //
                           json::required("local_rtp_port", &A::local_rtp_port),      //
                           json::defaulted("rtp_tos", &A::rtp_tos),                   //
                           json::required("codecs", &A::codecs),                      //
                           json::defaulted("codec_preference", &A::codec_preference, CodecPreference::automatic),
                           json::defaulted("invite_ring_timeout_secs", &A::invite_ring_timeout_secs, 60u),
                           json::defaulted("instance_id", &A::instance_id),  //
                           json::defaulted("app_version", &A::app_version),  //
                           json::defaulted("platform", &A::platform));
}

// One account from JSON text (object or array form); errors carry their position.
json::Result<AccountConfig> deserialize_account_config(std::string_view text);
// Reads a registrar block on its own, by the same description that applies when it sits inside an
// account.
json::Result<RegistrarConfig> deserialize_registrar_config(std::string_view text);
json::Result<PushParams> deserialize_push_params(std::string_view text);

}  // namespace vyn::account
