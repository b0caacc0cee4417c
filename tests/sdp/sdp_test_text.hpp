#pragma once

#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/source_tree.hpp"

namespace vyn::sdp::test {

// An SDP body from lines, each ended by `eol`.
inline std::string body(std::initializer_list<std::string_view> lines, std::string_view eol = "\r\n") {
    std::string text;
    for (const auto line : lines) {
        text += line;
        text += eol;
    }
    return text;
}

inline std::string read_data_file(std::string_view name) {
    std::ifstream in(vyn::test::source_file("tests/sdp/data") / name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace vyn::sdp::test
