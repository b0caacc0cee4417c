#include "tests/sdp/sip_capture.hpp"

#include <cctype>
#include <cstdlib>

namespace vyn::sdp::test {

namespace {

bool header_named(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> find_message_body(std::string_view log, std::string_view start_line) {
    std::size_t at = 0;
    while (true) {
        at = log.find(start_line, at);
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        if (at == 0 || log[at - 1] == '\n') {
            break;
        }
        ++at;
    }
    std::size_t content_length = 0;
    std::size_t line_start = at;
    while (line_start < log.size()) {
        auto line_end = log.find('\n', line_start);
        if (line_end == std::string_view::npos) {
            return std::nullopt;
        }
        auto line = log.substr(line_start, line_end - line_start);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line_start = line_end + 1;
        if (line.empty()) {
            return std::string(log.substr(line_start, content_length));
        }
        if (header_named(line, "Content-Length") || header_named(line, "l")) {
            auto value = line.substr(line.find(':') + 1);
            content_length = std::strtoul(std::string(value).c_str(), nullptr, 10);
        }
    }
    return std::nullopt;
}

}  // namespace vyn::sdp::test
