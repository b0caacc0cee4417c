#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyn::desktop::logs {

// The ring's JSON text as one compact line per entry, keys in alphabetical order:
// an array gives its elements; an object gives the elements of its first array member;
// anything else, or text that does not parse, gives none.
std::vector<std::string> render_ring_lines(std::string_view ring_json);

// Remembers the lines of the ring as the last reading cycle saw them and picks out the
// ones written since: those after the last remembered line, or all of them when that
// line has left the ring or nothing is remembered.
class CoreLogLines {
  public:
    std::vector<std::string> take_new(std::string_view ring_json);

  private:
    std::vector<std::string> previous_;
};

}  // namespace vyn::desktop::logs
