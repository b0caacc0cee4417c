#pragma once

#include <sstream>
#include <string>
#include <vector>

namespace vyn::test {

// A text's lines without their line ends, for comparing logs, dumps and files line by line.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace vyn::test
