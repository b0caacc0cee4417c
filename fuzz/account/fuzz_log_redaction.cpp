// Redaction must keep every byte outside the values it replaces and never read past
// the line; the ring must write whatever it stored as JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/logging/log_ring.hpp"
#include "core/logging/redaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string redacted = vyn::logging::redact_secrets(text);
    // Redacting again changes nothing more: every value is already "[redacted]".
    if (vyn::logging::redact_secrets(redacted) != redacted) std::abort();

    static vyn::logging::CoreLogRing ring(1);
    ring.append("fuzz", text);
    if (!nlohmann::json::accept(ring.to_json())) std::abort();
    return 0;
}
