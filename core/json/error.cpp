/*
 * Joins an error's text with its position when one is set.
 */
#include "core/json/error.hpp"

#include <fmt/format.h>

namespace vyn::json {

std::string Error::message() const {
  if (line_ == 0) return text_;
  return fmt::format("{} at line {} column {}", text_, line_, column_);
}

}  // namespace vyn::json
