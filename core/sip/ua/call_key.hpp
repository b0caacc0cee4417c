#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace vyn::sip {

// The handle of one call inside the user agent: the Call-ID, or the Call-ID, "#" and
// 24 random characters when that Call-ID is already in use or was seen recently. Every
// per-call table is keyed by it; only the wire carries the real Call-ID.
class CallKey {
  public:
    CallKey() = default;
    explicit CallKey(std::string text) : text_(std::move(text)) {}

    const std::string& text() const { return text_; }
    bool empty() const { return text_.empty(); }

    bool operator==(const CallKey&) const = default;
    auto operator<=>(const CallKey&) const = default;

  private:
    std::string text_;
};

}  // namespace vyn::sip

template <>
struct std::hash<vyn::sip::CallKey> {
    std::size_t operator()(const vyn::sip::CallKey& key) const noexcept {
        return std::hash<std::string>{}(key.text());
    }
};
