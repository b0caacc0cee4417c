/*
 * Describes an enumeration and a record in a namespace outside the library and passes them through
 * the text reader, the compact writer and the parsed-value reader, checking one refusal and the
 * accepted forms.
 */
#include <gtest/gtest.h>

#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace demo {
enum class Kind : std::uint8_t { udp, tcp };
inline auto json_describe(vyn::json::tag_t<Kind>) {
  return vyn::json::enumeration<Kind>("Kind", {{"udp", Kind::udp}, {"tcp", Kind::tcp}});
}
struct Rec {
  std::string host;
  std::uint16_t port{};
  Kind kind{};
  std::optional<std::string> uri;
  std::uint8_t tos{};
};
inline auto json_describe(vyn::json::tag_t<Rec>) {
  namespace j = vyn::json;
  // A missing `tos` reads as the described default 5, not as the member's own initial 0.
  return j::record<Rec>("Rec", j::required("host", &Rec::host), j::required("port", &Rec::port),
                        j::required("kind", &Rec::kind), j::optional("uri", &Rec::uri),
                        j::defaulted("tos", &Rec::tos, 5));
}
}  // namespace demo

TEST(Smoke, Reads) {
  // 70000 exceeds the u16 limit of 65535; column 24 is its last digit, and the failure comes
  // before the absent `kind` is noticed.
  auto r = vyn::json::read<demo::Rec>(R"({"host":"h","port":70000})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid value: integer `70000`, expected u16 at line 1 column 24");
  auto ok = vyn::json::read<demo::Rec>(R"({"host":"h","port":7,"kind":{"tcp":null}})");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->tos, 5);
  EXPECT_EQ(vyn::json::write(*ok, vyn::json::Style::compact), R"({"host":"h","port":7,"kind":"tcp","uri":null,"tos":5})");
  auto v = vyn::json::from_value<demo::Rec>(nlohmann::json::parse(R"({"host":"h","port":7,"kind":"udp"})"));
  ASSERT_TRUE(v);
}
