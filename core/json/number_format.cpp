#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/json/writer.hpp"

namespace vyn::json {

namespace {

// Lays out the shortest digits the way the common shortest-float printers do:
// plain decimals while the exponent is moderate ("20.0", "0.001"), otherwise
// "1.5e-7" / "1e16". `max_digits_before_point` is 16 for doubles, 13 for floats;
// `min_exponent` the smallest power written without an exponent.
template <class F>
std::string layout(F value, int max_kk, int min_kk) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string out;
  std::size_t pos = 0;
  if (sci[0] == '-') {
    out.push_back('-');
    pos = 1;
  }
  std::size_t e = sci.find('e');
  std::string digits;
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits.push_back(sci[i]);
  }
  int exp10 = std::atoi(sci.c_str() + e + 1);
  if (digits == "0") return out + "0.0";
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_kk) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_double(double value) { return layout(value, 16, -5); }

std::string format_float(float value) { return layout(value, 13, -6); }

}  // namespace vyn::json
