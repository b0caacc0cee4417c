// The release feed's answer through the record reader, then what the front end is told
// of it: notes by locale, the shown date, `required` from "min_supported".

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "desktop/update/update_check.hpp"
#include "desktop/update/update_info.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vyn::desktop::update;
    const std::string body(reinterpret_cast<const char*>(data), size);
    (void)parse_version_triplet(body);
    (void)render_pub_date(body);
    auto release = read_release(body, "x86_64");
    if (!release) return 0;
    // A version the reader accepted is a version everywhere after it.
    if (release->version.empty() || !compare_semver(release->version, release->version)) std::abort();
    for (const char* locale : {"pt-BR", "en"}) {
        const auto info = build_update_info("0.2.57", *release, false, std::string(locale));
        if (info.version != release->version) std::abort();
        (void)serialize_update_info(info);
    }
    return 0;
}
