#include "core/sip/ua/registration.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/runtime/ascii_text.hpp"
#include "core/sip/header_lookup.hpp"
#include "core/sip/text.hpp"
#include "core/sip/ua/client_requests.hpp"
#include "core/sip/ua/header_readers.hpp"
#include "core/sip/ua/transactions.hpp"

namespace vyn::sip {

namespace {

constexpr std::uint8_t kRegistering = 1;
constexpr std::uint8_t kRegistered = 2;
constexpr std::uint8_t kFailed = 3;
constexpr std::uint8_t kUnregistered = 5;

bool valid_instance_id(const std::optional<std::string>& id) {
    if (!id || id->empty() || id->size() > 128) return false;
    return std::ranges::all_of(*id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == ':' || c == '_';
    });
}

bool has_control_character(std::string_view text) {
    // U+0000..U+001F and U+007F..U+009F (the latter as UTF-8 C2 80..C2 9F or a bare byte).
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

struct BuiltRegister {
    SipMessage request;
    std::string contact;
};

BuiltRegister build_register(SipClient& client, const account::PushParams& push,
                             std::string_view call_id, std::string_view from_tag,
                             std::uint32_t cseq) {
    const auto& account = client.account;
    const auto uri = fmt::format("sip:{}@{}", account.username, account.realm);
    const auto context = request_context(client);
    const auto contact_host = sip::contact_host_for_client(context);
    OutgoingRequest outgoing{SipMethod::known(SipMethod::Kind::REGISTER),
                             std::string(call_id),
                             std::string(from_tag),
                             uri,
                             std::nullopt,
                             cseq};
    auto headers = build_outgoing_request(context, context.current_transport, outgoing, push);
    const auto expiry = register_expiry(account);
    const auto contact = contact_transport_params(account, contact_host, push, expiry);
    for (auto& header : headers)
        if (runtime::ascii_iequals(header.name, "Contact")) header.value = contact;
    headers.push_back({"Expires", fmt::format("{}", expiry)});
    return {new_sip_request(SipMethod::known(SipMethod::Kind::REGISTER),
                            account.registrar.registrar_uri, std::move(headers), std::nullopt),
            contact};
}

std::string new_register_call_id(const SipClient& client) {
    return fmt::format("{}@{}", random_alnum(16), client.account.realm);
}

}  // namespace

std::string register_error_text(const RegisterError& error) {
    if (auto* failure = std::get_if<RegisterFailure>(&error))
        return fmt::format("REGISTER failed: {}", failure->status);
    if (auto* retry = std::get_if<RegisterRetryAfter>(&error)) {
        if (retry->delay.count() == 0) return "REGISTER failed: 503; retry after 0ns";
        return fmt::format("REGISTER failed: 503; retry after {}s", retry->delay.count());
    }
    return std::get<RegisterOtherError>(error).text;
}

std::string register_error_debug(const RegisterError& error) {
    if (auto* failure = std::get_if<RegisterFailure>(&error))
        return fmt::format("RegisterFailure({})", failure->status);
    if (auto* retry = std::get_if<RegisterRetryAfter>(&error)) {
        if (retry->delay.count() == 0) return "RegisterRetryAfter(0ns)";
        return fmt::format("RegisterRetryAfter({}s)", retry->delay.count());
    }
    return std::get<RegisterOtherError>(error).text;
}

bool is_authentication_refusal(const RegisterError& error) {
    auto* failure = std::get_if<RegisterFailure>(&error);
    return failure && (failure->status == 401 || failure->status == 403 || failure->status == 407);
}

std::expected<void, RegisterError> classify_register_response(
    std::uint16_t status, std::optional<std::string_view> retry_after) {
    if (status == 200) return {};
    if (status == 503) {
        if (retry_after) {
            const auto value = runtime::trim_ascii_space(retry_after->substr(0, retry_after->find(';')));
            if (auto seconds = parse_decimal_u32(value))
                return std::unexpected(RegisterRetryAfter{std::chrono::seconds{*seconds}});
        }
        return std::unexpected(RegisterFailure{503});
    }
    return std::unexpected(RegisterFailure{status});
}

namespace {

// "user@host:port" of a sip: or sips: URI, without its parameters and headers.
std::string_view uri_user_host(std::string_view uri) {
    if (uri.starts_with("sips:")) uri.remove_prefix(5);
    else if (uri.starts_with("sip:")) uri.remove_prefix(4);
    else return {};
    return uri.substr(0, uri.find_first_of(";?"));
}

// The ";expires=" of a Contact value: its parameters stand after the URI's ">" (or, for
// a bare URI, after the URI itself).
std::optional<std::uint32_t> contact_expires_param(std::string_view value) {
    std::size_t from = 0;
    if (const auto display = runtime::trim_ascii_space(value); display.starts_with('"')) {
        if (auto quoted = read_quoted_string(display))
            from = static_cast<std::size_t>(display.data() - value.data()) + quoted->length;
    }
    const auto close = value.find('>', from);
    const auto params = close == std::string_view::npos
                            ? value.substr(std::min(value.find(';'), value.size()))
                            : value.substr(close + 1);
    for (const auto piece : split_pieces(params, ';')) {
        const auto eq = piece.find('=');
        if (eq == std::string_view::npos || !runtime::ascii_iequals(runtime::trim_ascii_space(piece.substr(0, eq)), "expires"))
            continue;
        return parse_decimal_u32(runtime::trim_ascii_space(piece.substr(eq + 1)));
    }
    return std::nullopt;
}

}  // namespace

std::uint32_t granted_expiry_from(const SipMessage& ok, std::string_view username,
                                  std::string_view contact_host, std::uint32_t requested) {
    // A registrar lists every binding of the address of record, other devices' too,
    // often in one header: only our own binding's expiry is ours.
    const auto ours = fmt::format("{}@{}", username, contact_host);
    for (const auto& value : header_list_values(ok.headers, "Contact", "m")) {
        const auto uri = name_addr_uri(value);
        if (!uri || !runtime::ascii_iequals(uri_user_host(*uri), ours)) continue;
        if (auto expires = contact_expires_param(value)) return *expires;
        break;
    }
    if (auto expires = find_header(ok.headers, "Expires"))
        if (auto value = parse_decimal_u32(runtime::trim_ascii_space(*expires))) return *value;
    return requested;
}

std::expected<void, std::string> check_push_params(const account::PushParams& push) {
    if (!push.pn_provider && !push.pn_param && !push.pn_prid) return {};
    if (!push.pn_provider || !push.pn_param || !push.pn_prid || push.pn_provider->empty() ||
        push.pn_param->empty() || push.pn_prid->empty())
        return std::unexpected(std::string("push token fields are incomplete"));
    if (has_control_character(*push.pn_provider) || has_control_character(*push.pn_param) ||
        has_control_character(*push.pn_prid))
        return std::unexpected(std::string("push token contains a control character"));
    if (push_contact_params(push).size() > 65536)
        return std::unexpected(std::string("push Contact exceeds SIP message capacity"));
    return {};
}

std::string binding_key(const account::AccountConfig& account, std::string_view contact_host) {
    if (valid_instance_id(account.instance_id)) return "instance:" + *account.instance_id;
    return runtime::ascii_lower(account.username) + "@" + runtime::ascii_lower(contact_host);
}

std::uint32_t register_expiry(const account::AccountConfig& account) {
    return account.expires_secs == 0 ? 60 : account.expires_secs;
}

void store_push_params(SipClient& client, account::PushParams push) {
    client.push_params.with([&](auto& current) { current = std::move(push); });
}

std::expected<account::AccountConfig, std::string> account_registration_config(
    const std::optional<account::AccountConfig>& account) {
    if (!account) return std::unexpected(std::string("not configured"));
    return *account;
}

asio::awaitable<std::expected<void, RegisterError>> register_transaction(
    std::shared_ptr<SipClient> client) {
    const auto push = client->push_params.copy();
    if (auto usable = check_push_params(push); !usable)
        co_return std::unexpected(RegisterOtherError{usable.error()});

    const auto probe = build_register(
        *client, push, fmt::format("{}@{}", std::string(16, 'x'), client->account.realm),
        std::string(8, 'x'), 4294967295u);
    if (auto fits = check_transport_capacity(*client, probe.request); !fits)
        co_return std::unexpected(RegisterOtherError{fits.error()});
    post_client_event(*client, RegistrationStateItem{kRegistering, std::nullopt});

    const auto call_id = new_register_call_id(*client);
    client->register_call_id.with([&](auto& id) { id = call_id; });
    auto built = build_register(*client, push, call_id, random_alnum(8), take_cseq(*client));
    const auto contact_host = contact_host_for_client(*client);
    const auto key = binding_key(client->account, contact_host);

    auto result = co_await send_request(client, std::move(built.request));
    if (!result) co_return std::unexpected(RegisterOtherError{result.error()});
    const auto* status_line = result->response();
    if (!status_line) co_return std::unexpected(RegisterOtherError{"REGISTER: non-response"});
    const auto status = status_line->status;
    if (auto outcome =
            classify_register_response(status, find_header(result->headers, "Retry-After"));
        !outcome) {
        if (status != 401 && status != 403 && status != 407 && status != 503)
            post_client_event(*client, RegistrationStateItem{
                                           kFailed, fmt::format("REGISTER failed: {}", status)});
        co_return std::unexpected(outcome.error());
    }

    std::optional<std::string> stale;
    client->registration_binding.with([&](auto& binding) {
        if (binding && binding->binding_key != key) stale = binding->contact;
        binding = RegistrationBinding{key, built.contact};
    });
    if (stale) client->stale_bindings.with([&](auto& list) { list.push_back(*stale); });
    auto pending = client->stale_bindings.with([](auto& list) { return std::exchange(list, {}); });
    for (auto& contact : pending) {
        auto removed = co_await unregister_contact(client, contact);
        if (!removed || *removed < 200 || *removed > 299)
            client->stale_bindings.with([&](auto& list) { list.push_back(contact); });
    }
    const auto granted = granted_expiry_from(*result, client->account.username, contact_host,
                                             register_expiry(client->account));
    client->granted_expiry.with([&](auto& value) { value = granted; });
    client->retired_transports.with([](auto& list) {
        for (auto& entry : list) *entry.stop = true;
    });
    post_client_event(
        *client, RegistrationStateItem{
                     kRegistered,
                     fmt::format("expires={}", granted)});
    co_return std::expected<void, RegisterError>{};
}

asio::awaitable<std::expected<std::uint16_t, std::string>> unregister_contact(
    std::shared_ptr<SipClient> client, std::string contact) {
    if (const auto at = contact.rfind(";expires="); at != std::string::npos) contact.resize(at);
    contact += ";expires=0";
    auto call_id = client->register_call_id.copy().value_or(new_register_call_id(*client));
    const auto uri = fmt::format("sip:{}@{}", client->account.username, client->account.realm);
    auto headers = build_request(*client, SipMethod::known(SipMethod::Kind::REGISTER), call_id,
                                 random_alnum(8), uri, std::nullopt, take_cseq(*client));
    for (auto& header : headers) {
        if (runtime::ascii_iequals(header.name, "Contact")) {
            header.value = contact;
            break;
        }
    }
    headers.push_back({"Expires", "0"});
    auto request =
        new_sip_request(SipMethod::known(SipMethod::Kind::REGISTER),
                        client->account.registrar.registrar_uri, std::move(headers), std::nullopt);
    auto result = co_await send_request(client, std::move(request));
    if (!result) co_return std::unexpected(result.error());
    if (!result->response()) co_return std::unexpected(std::string("unregister: non-response"));
    co_return result->response()->status;
}

asio::awaitable<std::expected<std::uint16_t, std::string>> send_unregister(
    std::shared_ptr<SipClient> client) {
    const auto push = client->push_params.copy();
    const auto contact =
        contact_transport_params(client->account, contact_host_for_client(*client), push, 0);
    auto result = co_await unregister_contact(client, contact);
    if (result && *result >= 200 && *result <= 299) {
        client->registration_binding.with([](auto& binding) { binding.reset(); });
        post_client_event(*client, RegistrationStateItem{kUnregistered, std::nullopt});
    }
    co_return result;
}

}  // namespace vyn::sip
