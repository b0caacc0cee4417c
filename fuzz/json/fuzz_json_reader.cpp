// Arbitrary text into the record reader. Beyond not crashing: an accepted text
// reads the same through parse() and the value reader, and what is read writes
// back to a text that reads to the same record.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace fuzz {

namespace j = vyn::json;

enum class Mode : std::uint8_t { off, on, optional };
inline auto json_describe(j::tag_t<Mode>) {
  return j::enumeration<Mode>("Mode", {{"off", Mode::off}, {"on", Mode::on}, {"optional", Mode::optional}});
}

struct Entry {
  std::string host;
  std::uint16_t port{};
  std::optional<std::string> uri;
};
inline auto json_describe(j::tag_t<Entry>) {
  return j::record<Entry>("Entry", j::required("host", &Entry::host), j::required("port", &Entry::port),
                          j::defaulted("uri", &Entry::uri));
}

struct Inner {
  std::optional<std::string> a;
  std::optional<std::int64_t> b;
};
inline auto json_describe(j::tag_t<Inner>) {
  return j::record<Inner>("Inner", j::optional("a", &Inner::a), j::optional("b", &Inner::b));
}

struct Top {
  std::string name;
  Mode mode{};
  Inner inner;
  std::vector<std::uint8_t> bytes;
  std::optional<std::map<std::string, Entry>> entries;
  std::vector<Mode> modes;
  std::uint32_t count{};
  bool flag{};
  double level{};
  float ratio{};
  std::optional<std::string> note;
};
inline auto json_describe(j::tag_t<Top>) {
  return j::record<Top>("Top", j::required("name", &Top::name), j::required("mode", &Top::mode),
                        j::required("inner", &Top::inner), j::defaulted("bytes", &Top::bytes),
                        j::defaulted("entries", &Top::entries), j::defaulted("modes", &Top::modes),
                        j::defaulted("count", &Top::count, 7u), j::defaulted("flag", &Top::flag),
                        j::defaulted("level", &Top::level), j::defaulted("ratio", &Top::ratio),
                        j::optional("note", &Top::note).omitted_when_absent());
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto top = j::read<Top>(text);
  if (!top) {
    const auto& e = top.error();
    check(e.has_position() && e.line() >= 1 && e.column() <= size);
  } else {
    const std::string written = j::write(*top, j::Style::compact);
    // A skipped member may nest deeper than a parsed document is allowed to.
    if (auto parsed = j::parse(text)) {
      auto again = j::from_value<Top>(*parsed);
      check(again.has_value());
      check(j::write(*again, j::Style::compact) == written);
    }
    // A float beyond its range reads as infinity, which is written as null.
    if (std::isfinite(top->ratio)) {
      auto back = j::read<Top>(j::write(*top, j::Style::indented));
      check(back.has_value());
      check(j::write(*back, j::Style::compact) == written);
    }
  }

  if (auto any = j::parse(text)) {
    auto from = j::from_value<Top>(*any);
    if (from) (void)j::write(*from, j::Style::indented);
    (void)j::write(*any, j::Style::compact);
  }
  return 0;
}
