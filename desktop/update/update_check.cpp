/*
 * Asks the release feed for a newer version and decides whether this installation is offered it.
 * check_for_update picks the base and the optional token, builds the address from the stored id
 * and channel, and hands the reply to read_release. The release then has to pass the version
 * comparison, the package name test and the roll-out bucket, and each of these can drop the offer
 * without an error. The outcome goes into the UpdateState shared with the download, under the
 * automatic update lock. Failures return before that point, so what an earlier check stored stays.
 */
#include "desktop/update/update_check.hpp"

#include <sys/utsname.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/runtime/ascii_text.hpp"
#include "core/runtime/env.hpp"
#include "core/runtime/unicode_space.hpp"
#include "core/runtime/utf8.hpp"
#include "desktop/logs/app_log.hpp"
#include "desktop/platform/url/url.hpp"
#include "desktop/update/feed_client.hpp"
#include "desktop/update/package_verification.hpp"
#include "desktop/update/state_files.hpp"
#include "desktop/update/update_endpoint.hpp"
#include "desktop/update/update_state.hpp"
#include "manifest/app_manifest.hpp"

namespace vyn::desktop::update {
namespace {

// The doubled braces mark the names that fill_placeholders replaces.
constexpr std::string_view kReleasesPath = "/api/softphone/releases/{{target}}/{{arch}}/{{current_version}}";
constexpr std::string_view kInsecureEndpoint = "The configured updater endpoint must use a secure protocol like `https`.";

// An empty `pre` means a full release. Build metadata is checked by parse_semver but not kept,
// since it has no part in precedence.
struct Semver {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};

// Digits only, without a leading zero: "0" and "10" are numbers, "01" is not. A value too large
// for 64 bits gives none as well.
std::optional<std::uint64_t> numeric(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool identifier_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

// Strict parse: three numbers, then an optional pre-release and optional build metadata. The parts
// are cut off from the right, so what remains for the final loop is the bare number triple.
std::optional<Semver> parse_semver(std::string_view text) {
    // The build part has to go first because it may contain a "-" itself: in "1.2.3+a-b" there is
    // no pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (std::size_t at = 0;;) {
            auto dot = build.find('.', at);
            // On the last identifier `dot` is npos, and substr cuts the oversized count down to
            // the end of the text. Empty identifiers fail, so "1.0.0+" and "1.0.0+a..b" are
            // refused.
            if (!identifier_ok(build.substr(at, dot - at))) return std::nullopt;
            if (dot == std::string_view::npos) break;
            at = dot + 1;
        }
        text = text.substr(0, plus);
    }
    Semver v;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        auto pre = text.substr(dash + 1);
        for (std::size_t at = 0;;) {
            auto dot = pre.find('.', at);
            auto id = pre.substr(at, dot - at);
            if (!identifier_ok(id)) return std::nullopt;
            bool all_digits = id.find_first_not_of("0123456789") == std::string_view::npos;
            // A pre-release identifier made only of digits must be a valid number: "rc.1" passes,
            // "rc.01" does not. compare_semver relies on this when it uses numeric() to tell
            // numbers from words.
            if (all_digits && !numeric(id)) return std::nullopt;
            v.pre.emplace_back(id);
            if (dot == std::string_view::npos) break;
            at = dot + 1;
        }
        text = text.substr(0, dash);
    }
    std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto dot = text.find('.');
        if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
        auto value = numeric(text.substr(0, dot));
        if (!value) return std::nullopt;
        *parts[i] = *value;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

// Removes each leading lower-case "v", as parse_semver accepts none: "v1.4.0" becomes "1.4.0".
std::string_view strip_v(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    return text;
}

// The machine name goes into both the request address and the `platforms` keys that read_release
// looks up, so the feed has to use the same spelling.
std::string machine_arch() {
    utsname name{};
    if (::uname(&name) != 0) return "x86_64";
    return name.machine;
}

// Control characters and "+" in the version are percent-encoded before it is inserted: "1.2.0+7"
// becomes "1.2.0%2B7". Each placeholder is replaced in its plain form and in the form with encoded
// braces.
std::string fill_placeholders(std::string text, std::string_view arch, std::string_view version) {
    std::string encoded_version;
    for (char c : version) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '+') encoded_version += fmt::format("%{:02X}", u);
        else encoded_version.push_back(c);
    }
    for (auto [name, value] : {std::pair<std::string_view, std::string_view>{"target", "linux"},
                               {"arch", arch}, {"current_version", encoded_version}}) {
        text = replace_all(text, "{{" + std::string(name) + "}}", value);
        text = replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
    }
    return text;
}

// Keeps line breaks and other control characters out of header values, where a line break would
// end the header early. Tabs and bytes from 0x80 up pass.
bool valid_header_value(std::string_view value) {
    for (char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7F) return false;
    }
    return true;
}

// Only the path counts, in lower case, so "App.TAR.GZ?x=1" is accepted. An address that does not
// parse is cut at its first "?" or "#" instead.
bool is_artifact(const std::string& download_url) {
    auto url = platform::parse_url(download_url);
    const std::string path =
        runtime::ascii_lower(url ? url->path() : download_url.substr(0, download_url.find_first_of("?#")));
    return path.size() >= 7 && path.ends_with(".tar.gz");
}

// Called with the automatic update lock held. No release clears both records; a ready one leaves
// both as they are. In the remaining case the package is cleared first, so the old package is
// never stored beside the new release.
void record_outcome(UpdateState& update, const std::optional<UpdateRelease>& release, bool ready) {
    if (!release) {
        set_pending_update(update, std::nullopt);
        set_downloaded_package(update, std::nullopt);
        return;
    }
    if (ready) return;
    set_downloaded_package(update, std::nullopt);
    set_pending_update(update, release);
}

// The package's size as the feed's entry names it ("size", a whole number of bytes).
std::optional<std::uint64_t> declared_size(const nlohmann::json& entry) {
    auto size = entry.find("size");
    // A negative, fractional or textual size counts as not declared, and update_download then
    // falls back to its fixed ceiling.
    if (size == entry.end() || !size->is_number_unsigned()) return std::nullopt;
    return size->get<std::uint64_t>();
}

}  // namespace

// Accepts two shapes: a record with a `platforms` object that holds one entry for each target, or
// a flat record with `url` and `signature` at the top. Version, notes and date come from the top
// level in both.
std::expected<UpdateRelease, std::string> read_release(const std::string& body, std::string_view arch) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which the next
    // line tests.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected(std::string("update response is not a release record"));
    UpdateRelease release;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = parsed.find(key);
        if (it == parsed.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto version = text("version");
    if (!version || !parse_semver(strip_v(*version))) return std::unexpected(std::string("update response has no semantic version"));
    // Stored without the "v", because check_for_update compares this text with compare_semver,
    // which does not strip it.
    release.version = std::string(strip_v(*version));
    release.notes = text("notes");
    release.pub_date = text("pub_date");
    if (auto platforms = parsed.find("platforms"); platforms != parsed.end() && platforms->is_object()) {
        // In order of preference: the first key found wins, even when both are present.
        const std::string keys[] = {"linux-" + std::string(arch) + "-targz", "linux-" + std::string(arch)};
        const nlohmann::json* entry = nullptr;
        for (const auto& key : keys)
            if (auto found = platforms->find(key); found != platforms->end() && !entry) entry = &*found;
        // A `platforms` object without this machine is a failure; the flat fields are not tried in
        // its place.
        if (!entry) return std::unexpected(fmt::format("the platform `linux-{}` was not found in the release's `platforms`", arch));
        if (!entry->is_object() || !entry->contains("url") || !(*entry)["url"].is_string() || !entry->contains("signature") ||
            !(*entry)["signature"].is_string())
            return std::unexpected(std::string("update response is not a release record"));
        release.download_url = (*entry)["url"].get<std::string>();
        release.signature = (*entry)["signature"].get<std::string>();
        release.declared_size = declared_size(*entry);
    } else {
        auto url = text("url");
        auto signature = text("signature");
        if (!url || !signature) return std::unexpected(std::string("update response is not a release record"));
        release.download_url = *url;
        release.signature = *signature;
        release.declared_size = declared_size(parsed);
    }
    // Moved last, since `entry` and the `text` helper read from `parsed` until here.
    release.raw_release = std::move(parsed);
    return release;
}

// Gives -1, 0 or 1. Versions that differ only in build metadata compare as equal.
std::optional<int> compare_semver(std::string_view a_text, std::string_view b_text) {
    auto a = parse_semver(a_text), b = parse_semver(b_text);
    if (!a || !b) return std::nullopt;
    auto triple = [](const Semver& v) { return std::tuple(v.major, v.minor, v.patch); };
    if (triple(*a) != triple(*b)) return triple(*a) < triple(*b) ? -1 : 1;
    // With equal numbers a full release ranks above its pre-releases: 2.0.0 is newer than
    // 2.0.0-rc.1.
    if (a->pre.empty() || b->pre.empty()) return a->pre.empty() == b->pre.empty() ? 0 : (a->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < a->pre.size() && i < b->pre.size(); ++i) {
        // Numbers compare by value, so rc.2 comes before rc.10; a number ranks below a word, and
        // words compare by their characters.
        auto na = numeric(a->pre[i]), nb = numeric(b->pre[i]);
        if (na && nb && *na != *nb) return *na < *nb ? -1 : 1;
        if (na && !nb) return -1;
        if (!na && nb) return 1;
        if (!na && a->pre[i] != b->pre[i]) return a->pre[i] < b->pre[i] ? -1 : 1;
    }
    if (a->pre.size() == b->pre.size()) return 0;
    // When all shared identifiers are equal the longer list is newer: 1.0.0-rc is older than
    // 1.0.0-rc.1.
    return a->pre.size() < b->pre.size() ? -1 : 1;
}

// Rebuilds the origin from the parsed parts, so two spellings of one base can be compared as text.
// Credentials, a query, a fragment or a path other than "/" give none.
std::optional<std::string> update_base_origin(std::string_view base) {
    if (!is_allowed_update_base(base)) return std::nullopt;
    auto url = platform::parse_url(base);
    if (!url || !url->host || url->has_credentials() || url->query || url->fragment || url->path() != "/") return std::nullopt;
    std::string origin = url->scheme + "://" + *url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
}

unsigned rollout_bucket(std::string_view id) {
    std::string_view head = id.size() <= 8 ? id : id.substr(0, 8);
    // A cut in the middle of a multi-byte character falls back to the whole id. The ids from
    // load_install_id are plain hexadecimal and do not get here.
    if (head.size() == 8 && !runtime::is_valid_utf8(head)) head = id;
    if (head.starts_with('+')) head.remove_prefix(1);
    if (head.empty()) return 0;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(head.data(), head.data() + head.size(), value, 16);
    if (error != std::errc{} || end != head.data() + head.size()) return 0;
    // The same id always lands in the same bucket: "000000ff" is 255, which gives 55. Text that is
    // not hexadecimal, or exceeds 32 bits, has already returned 0.
    return value % 100;
}

std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const Host& host,
                                                                       const std::optional<std::string>& locale,
                                                                       const std::optional<EnrollmentFeed>& enrollment) {
    // Logs the text and returns it, so a failed check leaves one WARN line with the words the
    // caller receives.
    auto fail = [](std::string text) -> std::expected<std::optional<UpdateInfo>, std::string> {
        logs::app_log("WARN", "update check failed: " + text);
        return std::unexpected(std::move(text));
    };
    const auto manifest = manifest::build_manifest();
    const auto plugins = updater_plugin_config(manifest);
    const auto configured = resolve_update_base(plugins);
    if (!configured) return fail("no update base configured");
    std::optional<std::string> override_base = runtime::current_env().get(kUpdateBaseVariable);
    if (override_base && !runtime::is_valid_utf8(*override_base)) override_base.reset();

    std::string chosen = *configured;
    std::optional<std::string> token;
    if (enrollment) {
        auto origin = update_base_origin(enrollment->base);
        // An enrolment whose base is not an allowed bare origin, or whose token is blank or unfit
        // for a header, is passed over, and the configured base is used without a token.
        const bool usable = origin && valid_header_value("Bearer " + enrollment->access_token) &&
                            !runtime::trim_unicode_space(enrollment->access_token).empty();
        if (usable) {
            // An allowed override that points to another origin wins over the enrolment, and the
            // token is then left out: it goes only to the origin it was issued with.
            if (override_base && is_allowed_update_base(*override_base) && update_base_origin(*override_base) != origin) {
                chosen = *override_base;
            } else {
                chosen = *origin;
                token = enrollment->access_token;
            }
        }
    }

    const auto& folders = update_folders(host);
    const std::string install_id = load_install_id(folders);
    const std::string channel = read_update_channel(folders);
    std::string endpoint = chosen;
    while (endpoint.ends_with('/')) endpoint.pop_back();
    endpoint += std::string(kReleasesPath);
    // read_update_channel returns only "stable" or "beta", so the value needs no escaping.
    if (channel != "stable") endpoint += "?channel=" + channel;
    if (!platform::parse_url(endpoint)) return fail("invalid endpoint URL");
    if (!valid_header_value(install_id)) return fail("invalid update client id");
    http::HeaderList headers{{"x-tovra-client-id", install_id}};
    if (token) headers.emplace_back("Authorization", "Bearer " + *token);
    const std::string arch = machine_arch();
    auto url = platform::parse_url(fill_placeholders(endpoint, arch, host.package_version));
    if (!url) return fail("invalid endpoint URL");
    // is_allowed_update_base also admits plain http for private hosts, but the feed request itself
    // requires https.
    if (url->scheme != "https") return fail(std::string(kInsecureEndpoint));

    auto reply = fetch_release_feed(url->href(), headers, update_extra_root_certificate(chosen), !token);
    if (!reply) return fail(reply.error());

    std::optional<UpdateRelease> offered;
    // 204 and statuses outside 200 to 299 count as nothing offered, not as a failure, and
    // therefore clear the stored release below.
    if (reply->status != 204 && reply->status >= 200 && reply->status <= 299) {
        auto release = read_release(reply->body, arch);
        if (!release) return fail(release.error());
        auto order = compare_semver(release->version, host.package_version);
        // A running version that is not a strict semantic version yields no order, and so no
        // offer.
        if (order && *order > 0) offered = std::move(*release);
    }
    if (offered && !is_artifact(offered->download_url)) {
        logs::app_log("WARN", fmt::format("update: manifest {} ignored (download url is not an artifact for this platform)",
                                          offered->version));
        offered.reset();
    }
    if (offered) {
        auto rollout = offered->raw_release.find("rollout");
        // A missing or non-numeric `rollout` offers the release to everyone.
        if (rollout != offered->raw_release.end() && rollout->is_number()) {
            const double r = rollout->get<double>();
            // Buckets run from 0 to 99, so a rollout of 25 reaches buckets 0 to 24 and 100 reaches
            // all of them. A value of 0 lets every installation through.
            if (!(r > rollout_bucket(install_id) || r == 0)) {
                logs::app_log("INFO", "update: release not yet rolled out to this install");
                offered.reset();
            }
        }
    }
    if (offered) {
        // The stored release keeps the client id but no credentials.
        std::erase_if(headers, [](const auto& h) { return h.first == "Authorization"; });
        // update_download passes these headers and the feed's origin on to the package request.
        offered->headers = headers;
        offered->feed_origin = url->origin();
    }

    UpdateState& update = update_state(host);
    // Held from the reads to record_outcome. update_download stores its package under the same
    // lock, so it cannot slip in between the comparison and the update.
    auto outer = lock_automatic_update_even_if_poisoned(update);
    const bool have_package = downloaded_package_copy(update).has_value();
    auto pending = pending_update_copy(update);
    // A stored package counts only when the pending release has the offered version; otherwise it
    // belongs to another release and record_outcome drops it.
    const bool ready = offered && have_package && pending && pending->version == offered->version;
    record_outcome(update, offered, ready);
    if (!offered) return std::optional<UpdateInfo>{};
    logs::app_log("INFO", fmt::format("update available: {} (ready={})", offered->version, ready));
    return std::optional<UpdateInfo>(build_update_info(host.package_version, *offered, ready, locale));
}

}  // namespace vyn::desktop::update
