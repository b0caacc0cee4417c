#pragma once

#include <string>
#include <string_view>

namespace vyn::engine {

// Reduces a remote-party text ("Name" <sip:user@host;x>;tag=y, tel:+123;..., a bare
// URI) to one short text: the SIP user, else the host, else the number; when the URI
// cannot be read, the trimmed text up to its first ";".
std::string reduce_remote_party(std::string_view text);

}  // namespace vyn::engine
