/*
 * Turns receipts into indented JSON text and writes text to disk; the journeys serialize a record
 * first and hand the result to write_text_file.
 */
#include "desktop/lab/journeys/lab_receipts.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "desktop/store/os_error.hpp"

namespace vyn::desktop::lab {
namespace {

// Closes the descriptor on each way out of write_text_file, after the error text has been built
// from errno.
struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

}  // namespace

std::string serialize_lab_receipt(const LabReceipt& receipt) { return json::write(receipt, json::Style::indented); }

std::string serialize_inbound_receipt(const LabInboundReceipt& receipt) {
    return json::write(receipt, json::Style::indented);
}

std::string serialize_outbound_receipt(const LabOutboundReceipt& receipt) {
    return json::write(receipt, json::Style::indented);
}

nlohmann::json audio_stats_json_value(const audio::CaptureTiming& timing) {
    // A parsed nlohmann::json keeps its members in a sorted map.
    auto value = json::parse(audio::serialize_audio_stats(timing));
    // Text that can't be parsed gives a JSON null instead of an error.
    return value ? std::move(*value) : nlohmann::json();
}

std::expected<void, std::string> write_text_file(const std::string& path, std::string_view text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(store::os_error_text(errno));
    const FdCloser closer{fd};
    while (!text.empty()) {
        // A write may take only part of the text: of 10 bytes it may take 4, and the next round
        // offers the other 6.
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(store::os_error_text(errno));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::optional<std::string> file_beside(const std::string& path, std::string_view name) {
    const std::filesystem::path p(path);
    // A path ending in a slash has no file name and gives nothing either.
    if (path.empty() || !p.has_filename() || p == p.root_path()) return std::nullopt;
    return (p.parent_path() / name).string();
}

}  // namespace vyn::desktop::lab
