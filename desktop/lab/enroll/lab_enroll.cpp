/*
 * Enrols the softphone from a link file without user action and writes a JSON receipt of the
 * outcome. When both environment variables are set, a worker thread reads the link, redeems its
 * token over HTTP, turns the answer into an account and hands that to a registration callback.
 * Failures along the way become receipt fields or an error text that run_lab_enroll puts into a
 * receipt. The callback keeps the redeem step independent of the engine; the Host overload
 * supplies the one that uses the real engine.
 */
#include "desktop/lab/enroll/lab_enroll.hpp"

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "core/json/reader.hpp"
#include "core/runtime/clock.hpp"
#include "desktop/host_state/provision_account_config.hpp"
#include "desktop/lab/enroll/enroll_link.hpp"
#include "desktop/lab/enroll/install_and_register.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::lab {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kLinkVariable = "TOVRA_SOFTPHONE_ENROLL_LINK_FILE";
constexpr std::string_view kReceiptVariable = "TOVRA_SOFTPHONE_ENROLL_RECEIPT";

// A clock set before the epoch counts as 0 instead of giving a negative time.
std::int64_t epoch_seconds() {
    const auto now = runtime::current_clock().wall_now();
    if (now < runtime::WallTime{}) return 0;
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// Gives 32 lowercase hex digits, the first 16 of them zero and the rest the nanoseconds since the
// epoch. The id differs between calls only as far as the clock has moved on.
std::string instance_id_now() {
    const auto now = runtime::current_clock().wall_now();
    const auto nanos = now < runtime::WallTime{}
                           ? 0
                           : std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    // A u128 in Rust's {:032x}: the high half is zero for any time this side of 2554.
    return fmt::format("{:016x}{:016x}", 0, static_cast<std::uint64_t>(nanos));
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot open ") + file.string());
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::unexpected(std::string("cannot read ") + file.string());
    return out.str();
}

// Invalid sequences each become U+FFFD, as a lenient reader of outside text does.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        // The lead byte's high bits give the length: 0 is one byte, 110 two, 1110 three, 11110
        // four. A stray continuation byte or other pattern gives 0 and is invalid.
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // Checked before the continuation bytes are read, so a sequence cut off at the end never
        // reads past the buffer.
        bool valid = length != 0 && i + length <= bytes.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
            std::uint32_t cp = c & (0x7F >> length);
            // For C3 A9 the lead byte leaves 3, and 3 shifted by six with 0x29 added gives 0xE9,
            // which passes. C0 80 decodes to 0, below the two-byte minimum of 0x80, and is
            // refused.
            for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            const std::uint32_t min = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
            valid = cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (!valid) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after a bad lead byte is still
            // kept. C0 80 therefore yields two replacement characters.
            ++i;
            continue;
        }
        out.append(bytes.substr(i, length));
        i += length;
    }
    return out;
}

// Copies only the listed keys, so other fields of the answer stay out of the receipt. A key the
// answer lacks appears as null.
Json provision_summary(const Json& answer) {
    Json provision = Json::object();
    for (const char* key : {"realm", "registrarHost", "registrarPort", "transport", "username", "displayName",
                            "mediaSecurity"}) {
        provision[key] = answer.is_object() && answer.contains(key) ? answer[key] : Json(nullptr);
    }
    return provision;
}

}  // namespace

std::optional<LabEnrollPaths> lab_enroll_paths(const runtime::Env& env) {
    auto link = env.get(kLinkVariable);
    auto receipt = env.get(kReceiptVariable);
    // Both variables are required; with one alone the enrolment does not run.
    if (!link || !receipt) return std::nullopt;
    return LabEnrollPaths{*link, *receipt};
}

// A refusal by the service is returned as a value with ok false, and so is a failed registration.
// The error side is for steps that could not be completed: reading the file, parsing the link,
// sending the request, or reading the answer as an account.
std::expected<Json, std::string> redeem_enroll_link(const std::filesystem::path& link_file,
                                                    std::string_view app_version,
                                                    const RegisterAccount& register_account,
                                                    std::chrono::milliseconds timeout) {
    auto text = read_text(link_file);
    if (!text) return std::unexpected("link file: " + text.error());
    auto link = parse_enroll_link(*text);
    if (!link) return std::unexpected(link.error());

    // The ordered type keeps the keys in the order they are added here; plain Json would sort
    // them.
    nlohmann::ordered_json body;
    body["appVersion"] = app_version;
    body["deviceLabel"] = kEnrollDeviceLabel;
    body["platform"] = manifest::kPlatformName;
    const http::HttpRequest request{"POST", link->base + "/api/softphone/enroll/" + link->token,
                                    {{"content-type", "application/json"}}, body.dump(), timeout};
    auto response = http::send_http_request(request);
    if (!response) return std::unexpected("redeem request: " + response.error());
    // The result names the base but not the token.
    if (response->status < 200 || response->status > 299)
        return Json{{"ok", false}, {"stage", "redeem"}, {"httpStatus", response->status}, {"base", link->base}};

    auto answer = vyn::json::parse(utf8_lossy(response->body));
    if (!answer) return std::unexpected("redeem answer: " + answer.error().message());
    // Noted before the erase below, since the receipt tells only whether a session came back. Its
    // value reaches neither the account conversion nor the receipt.
    const bool session_returned = answer->is_object() && answer->contains("deviceSession");
    if (answer->is_object()) {
        answer->erase("deviceSession");
        // An id sent by the service is kept; one is made up only when the key is absent.
        if (!answer->contains("instanceId")) (*answer)["instanceId"] = instance_id_now();
    }
    Json provision = provision_summary(*answer);

    auto account = provision_account_config(answer->dump());
    if (!account) return std::unexpected(account.error());
    // Must be read before the account is moved into the callback below.
    const std::string core_transport(account::transport_kind_display(account->registrar.transport));

    Json receipt{{"stage", "register"},
                 {"redeemHttpStatus", response->status},
                 {"deviceSessionReturned", session_returned},
                 {"deviceLabel", kEnrollDeviceLabel},
                 {"base", link->base},
                 {"provision", std::move(provision)},
                 {"coreTransport", core_transport}};
    std::expected<void, std::string> registered;
    // An exception from the callback becomes a failed receipt; otherwise it would leave the thread
    // function and end the process.
    try {
        registered = register_account(std::move(*account));
    } catch (const std::exception& failure) {
        registered = std::unexpected(std::string("registration worker failed: ") + failure.what());
    }
    if (registered) {
        receipt["registrationState"] = "Registered";
        receipt["ok"] = true;
    } else {
        receipt["error"] = registered.error();
        receipt["ok"] = false;
    }
    return receipt;
}

void run_lab_enroll(const LabEnrollPaths& paths, std::string_view app_version, const RegisterAccount& register_account) {
    const auto started = epoch_seconds();
    auto redeemed = redeem_enroll_link(paths.link_file, app_version, register_account);
    // Both outcomes end up in a receipt, so the fields added below are present even when the
    // redeem step failed early.
    Json receipt = redeemed ? std::move(*redeemed) : Json{{"ok", false}, {"error", redeemed.error()}};
    receipt["startedEpoch"] = started;
    receipt["finishedEpoch"] = epoch_seconds();
    receipt["appVersion"] = app_version;
    // nlohmann keeps object keys sorted, nested ones too.
    (void)desktop::platform::write_file_atomically(paths.receipt_file,
                                                   receipt.dump(2, ' ', false, Json::error_handler_t::replace));
    // The log line carries only the ok value, or null if the receipt has none; the details stay in
    // the file.
    const Json ok = receipt.contains("ok") ? receipt["ok"] : Json(nullptr);
    logs::app_log("INFO", "enroll proof: ok=" + ok.dump());
}

// The caller must keep the returned thread: destroying a jthread joins it, so dropping the result
// would block until the enrolment is over. The task takes no stop token, so a stop request does
// not cut it short.
std::optional<std::jthread> spawn_lab_enroll_task(const runtime::Env& env, std::string app_version,
                                                  RegisterAccount register_account) {
    auto paths = lab_enroll_paths(env);
    if (!paths) return std::nullopt;
    return std::jthread([paths = std::move(*paths), app_version = std::move(app_version),
                         register_account = std::move(register_account)] {
        run_lab_enroll(paths, app_version, register_account);
    });
}

std::optional<std::jthread> spawn_lab_enroll_task(const Host& host) {
    // The callback captures its own copy of this handle because it runs on the worker thread,
    // after this function has returned.
    auto state = host.engine;
    // The engine state must exist before this call, even when the variables are unset and no task
    // would start.
    if (!state) throw std::logic_error("EngineState is made before the set-up hook runs");
    return spawn_lab_enroll_task(runtime::current_env(), host.package_version,
                                 [state](account::AccountConfig account) {
                                     return install_and_register(*state, std::move(account));
                                 });
}

}  // namespace vyn::desktop::lab
