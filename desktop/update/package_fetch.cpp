#include "desktop/update/package_fetch.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>
#include <variant>

#include "core/runtime/ascii_text.hpp"
#include "desktop/http/curl_handles.hpp"
#include "desktop/platform/url/url.hpp"
#include "desktop/store/os_error.hpp"
#include "desktop/store/read_optional_file.hpp"
#include "desktop/update/state_files.hpp"

namespace vyn::desktop::update {
namespace {

// As many hops as a browser would follow.
constexpr int kMaxRedirects = 10;

// Holding it means a package transfer is running; transfers never overlap.
std::mutex& download_lock() {
    static std::mutex lock;
    return lock;
}

// Digits with one optional leading "+", fitting 64 bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string_view trim_http_space(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r' || text.front() == '\n'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

struct RangeFit {
    bool fits = false;
    std::optional<std::uint64_t> full_size;
};

RangeFit check_content_range(const std::optional<std::string>& header, std::uint64_t have) {
    if (!header) return {};
    for (char c : *header) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return {};
    }
    std::string_view value = trim_http_space(*header);
    if (!value.starts_with("bytes ")) return {};
    value.remove_prefix(6);
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return {};
    const auto range = value.substr(0, slash);
    const auto dash = range.find('-');
    if (dash == std::string_view::npos) return {};
    const auto start = parse_u64(range.substr(0, dash));
    if (!start || *start != have) return {};
    return RangeFit{true, parse_u64(value.substr(slash + 1))};
}

// Why our own callbacks ended a transfer (as opposed to the network).
struct BadRange {};
struct AlreadyComplete {};
struct HttpStatus {
    long code;
};
struct CallStarted {};
struct FileFailure {
    std::string text;
};
struct TooLarge {};
using Abort = std::variant<std::monostate, BadRange, AlreadyComplete, HttpStatus, CallStarted, FileFailure, TooLarge>;

struct Attempt {
    const std::filesystem::path* package = nullptr;
    std::uint64_t have = 0;
    const BusyTest* busy = nullptr;
    const ProgressSink* progress = nullptr;
    std::uint64_t cap = kPackageSizeCeiling;

    // The response being read (reset at each status line: interim and redirect hops).
    long status = 0;
    std::optional<std::string> content_range{};
    std::optional<std::uint64_t> content_length{};
    bool has_location = false;
    // The response was a redirect: its body is dropped and the next hop is ours to make.
    bool redirect = false;

    bool decided = false;
    Abort abort{};
    int fd = -1;
    std::optional<std::uint64_t> total{};
    std::uint64_t written = 0;
    std::optional<std::uint64_t> last_percent{};

    ~Attempt() {
        if (fd >= 0) ::close(fd);
    }

    bool open_package(bool truncate) {
        if (truncate) ::unlink(package->c_str());
        fd = ::open(package->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) {
            abort = FileFailure{store::os_error_text(errno)};
            return false;
        }
        return true;
    }

    // A package announced larger than the cap is not taken at all.
    bool within_cap() {
        if (total && *total > cap) {
            abort = TooLarge{};
            return false;
        }
        return true;
    }

    // At the end of the final response's head: act on its status.
    bool decide() {
        decided = true;
        if (status == 206) {
            const auto fit = check_content_range(content_range, have);
            if (!fit.fits) {
                abort = BadRange{};
                return false;
            }
            if (fit.full_size) total = fit.full_size;
            else if (content_length) total = have + *content_length;
            written = have;
            return within_cap() && open_package(false);
        }
        if (status == 416) {
            abort = AlreadyComplete{};
            return false;
        }
        if (status == 200) {
            have = 0;
            written = 0;
            total = content_length;
            return within_cap() && open_package(true);
        }
        abort = HttpStatus{status};
        return false;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        attempt->content_range.reset();
        attempt->content_length.reset();
        attempt->has_location = false;
        attempt->redirect = false;
        attempt->status = 0;
        const auto space = line.find(' ');
        if (space != std::string_view::npos) {
            auto code = parse_u64(line.substr(space + 1, 3));
            if (code) attempt->status = static_cast<long>(*code);
        }
        return length;
    }
    if (line.empty()) {
        // Interim replies and redirects are not the answer.
        if (attempt->status / 100 == 1) return length;
        if (attempt->status / 100 == 3 && attempt->has_location) {
            attempt->redirect = true;
            return length;
        }
        return attempt->decide() ? length : 0;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    const auto name = runtime::ascii_lower(line.substr(0, colon));
    const auto value = line.substr(colon + 1);
    if (name == "content-range") attempt->content_range = std::string(value);
    else if (name == "content-length") attempt->content_length = parse_u64(trim_http_space(value));
    else if (name == "location") attempt->has_location = true;
    return length;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* attempt = static_cast<Attempt*>(user);
    const std::size_t length = size * count;
    if (attempt->redirect) return length;
    if (!attempt->decided || attempt->fd < 0) return 0;
    if ((*attempt->busy)()) {
        attempt->abort = CallStarted{};
        return 0;
    }
    // A body that runs past the cap (whatever its head said) is stopped there.
    if (attempt->written + length > attempt->cap) {
        attempt->abort = TooLarge{};
        return 0;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::write(attempt->fd, data + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            attempt->abort = FileFailure{store::os_error_text(errno)};
            return 0;
        }
        done += static_cast<std::size_t>(n);
    }
    attempt->written += length;
    if (attempt->total && *attempt->total > 0) {
        const std::uint64_t total = *attempt->total;
        const std::uint64_t percent = attempt->written >= total ? 100 : attempt->written * 100 / total;
        if (percent != attempt->last_percent) {
            attempt->last_percent = percent;
            (*attempt->progress)(percent);
        }
    }
    return length;
}

std::uint64_t file_size_or_zero(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(size);
}

bool is_header_named(const std::pair<std::string, std::string>& header, std::string_view name) {
    return runtime::ascii_lower(header.first) == name;
}

std::optional<platform::Url> https_url(std::string_view text) {
    auto url = platform::parse_url(text);
    if (!url || url->scheme != "https") return std::nullopt;
    return url;
}

}  // namespace

std::string package_stem(std::string_view version) {
    std::string stem;
    for (char c : version) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (keep) stem.push_back(c);
    }
    return stem;
}

std::expected<std::filesystem::path, std::string> fetch_update_package(const DownloadRequest& request,
                                                                       const std::filesystem::path& folder,
                                                                       const std::optional<std::string>& extra_root_pem,
                                                                       const std::string& install_id,
                                                                       const BusyTest& busy,
                                                                       const ProgressSink& progress) {
    // A package over plain http could be swapped on the way, and the installation id read.
    if (!https_url(request.download_url)) return std::unexpected(std::string(kNotHttps));
    std::lock_guard transfer(download_lock());
    http::curl_global_init_once();

    const std::string stem = package_stem(request.version);
    const auto package = folder / (stem + ".part");
    const auto identity_file = folder / (stem + ".meta");
    const std::string identity = request.download_url + "\n" + request.signature;

    auto stored = store::read_optional_file(identity_file, "");
    if (!stored || !*stored || **stored != identity) {
        ::unlink(package.c_str());
        if (auto written = write_state_file(identity_file, identity); !written) return std::unexpected(written.error());
    }

    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // unlink leaves folders alone, as it should.
        if (!it->path().filename().string().starts_with(stem)) ::unlink(it->path().c_str());
    }

    http::Certificate root;
    if (extra_root_pem) {
        root = http::read_pem_certificate(*extra_root_pem);
        if (!root) return std::unexpected(std::string("builder error"));
    }

    http::Easy easy(curl_easy_init());
    if (!easy) return std::unexpected(std::string("builder error"));
    CURL* h = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    const std::string proxy = http::proxy_for_scheme("https");
    const std::string exempt = http::no_proxy_list();
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 20'000L);
    // A read that waits 30 s for data fails; the whole transfer has no limit.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 30L);
    // Redirects are followed here, hop by hop, so each hop's scheme and host is judged
    // before anything is sent to it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(h, CURLOPT_NOPROXY, exempt.c_str());
    if (root) http::trust_extra_root(h, root.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);

    int bad_ranges = 0;
    int redirects = 0;
    std::string url = request.download_url;
    std::uint64_t have = file_size_or_zero(package);
    // A file already past the cap is no start for this package.
    if (have > request.size_cap) {
        ::unlink(package.c_str());
        have = 0;
    }
    for (;;) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        http::Slist headers;
        auto append = [&](const std::string& line) { (void)http::append_header_line(headers, line); };
        // What identifies this installation is for the feed's own host, not for every
        // host a redirect names.
        const auto hop = https_url(url);
        if (!request.feed_origin.empty() && hop && hop->origin() == request.feed_origin) {
            // The client id is sent once even when the check's headers carry it already.
            for (const auto& header : request.headers) {
                if (is_header_named(header, "x-tovra-client-id")) continue;
                append(header.second.empty() ? header.first + ";" : header.first + ": " + header.second);
            }
            append("x-tovra-client-id: " + install_id);
        }
        append("accept: application/octet-stream");
        if (have > 0) append("range: bytes=" + std::to_string(have) + "-");
        append("Expect:");
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

        Attempt attempt{.package = &package, .have = have, .busy = &busy, .progress = &progress, .cap = request.size_cap};
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &attempt);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &attempt);
        error_buffer[0] = '\0';
        const CURLcode code = curl_easy_perform(h);

        if (std::holds_alternative<BadRange>(attempt.abort)) {
            have = 0;
            ::unlink(package.c_str());
            if (++bad_ranges > 2) return std::unexpected(std::string("network: bad range reply"));
            continue;
        }
        if (std::holds_alternative<AlreadyComplete>(attempt.abort)) return package;
        if (std::holds_alternative<TooLarge>(attempt.abort)) {
            ::unlink(package.c_str());
            return std::unexpected(std::string(kTooLarge) + std::to_string(request.size_cap) + " bytes");
        }
        if (attempt.redirect && code == CURLE_OK) {
            char* target = nullptr;
            if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target)
                return std::unexpected("network: http " + std::to_string(attempt.status));
            if (++redirects > kMaxRedirects)
                return std::unexpected("network: " + std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
            if (!https_url(target)) return std::unexpected(std::string(kNotHttps));
            url = target;
            continue;
        }
        if (auto* status = std::get_if<HttpStatus>(&attempt.abort))
            return std::unexpected("network: http " + std::to_string(status->code));
        if (std::holds_alternative<CallStarted>(attempt.abort)) return std::unexpected(std::string(kCallInProgress));
        if (auto* failure = std::get_if<FileFailure>(&attempt.abort)) return std::unexpected(failure->text);
        // A body cut short of a known total keeps its bytes for the next run, whether
        // libcurl noticed (Content-Length) or the range's full size said so.
        if ((code == CURLE_OK || code == CURLE_PARTIAL_FILE) && attempt.total && attempt.written < *attempt.total)
            return std::unexpected(std::string(kEndedEarly));
        if (code != CURLE_OK) {
            std::string text = "network: " + std::string(curl_easy_strerror(code));
            if (error_buffer[0] != '\0') text += ": " + std::string(error_buffer);
            return std::unexpected(text);
        }
        return package;
    }
}

}  // namespace vyn::desktop::update
