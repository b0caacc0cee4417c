#include "tests/sdp/sip_capture.hpp"

#include <cstdlib>

#include "core/runtime/ascii_text.hpp"

namespace vyn::sdp::test {

namespace {

bool header_named(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           runtime::ascii_iequals(line.substr(0, name.size()), name);
}

// Position of the next line at or after `from` that begins with `start_line`.
std::size_t find_start_line(std::string_view log, std::string_view start_line, std::size_t from) {
    for (auto at = log.find(start_line, from); at != std::string_view::npos; at = log.find(start_line, at + 1)) {
        if (at == 0 || log[at - 1] == '\n') {
            return at;
        }
    }
    return std::string_view::npos;
}

std::optional<std::string> body_of_message_at(std::string_view log, std::size_t at) {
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

}  // namespace

std::optional<std::string> find_message_body(std::string_view log, std::string_view start_line) {
    const auto at = find_start_line(log, start_line, 0);
    return at == std::string_view::npos ? std::nullopt : body_of_message_at(log, at);
}

std::vector<std::string> find_message_bodies(std::string_view log, std::string_view start_line) {
    std::vector<std::string> bodies;
    for (auto at = find_start_line(log, start_line, 0); at != std::string_view::npos;
         at = find_start_line(log, start_line, at + 1)) {
        if (auto body = body_of_message_at(log, at)) {
            bodies.push_back(std::move(*body));
        }
    }
    return bodies;
}

}  // namespace vyn::sdp::test
