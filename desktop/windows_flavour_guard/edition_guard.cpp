#include "desktop/windows_flavour_guard/edition_guard.hpp"

#include <algorithm>
#include <system_error>

namespace vyn::desktop::guard {

std::optional<int> check_edition_before_handoff(
    EditionNotice& notice,
    const std::optional<std::optional<std::filesystem::path>>& running_instance_executable) {
    if (!running_instance_executable) return std::nullopt;
    // This process is always the direct edition; a running instance whose binary can be
    // read is one too. One that cannot be told is treated as a conflict.
    if (running_instance_executable->has_value()) return std::nullopt;
    notice.app_log("INFO", "Windows edition launch blocked before instance handoff");
    notice.show_dialog();
    return 0;
}

namespace {

// A binary of the per-user installation is named through `current`; any other by its
// canonical path.
std::filesystem::path installation_path(const std::filesystem::path& binary,
                                        const std::optional<update::InstallLayout>& layout) {
    if (layout) {
        if (auto stable = update::stable_executable_path(*layout, binary)) return *stable;
    }
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(binary, ec);
    return ec ? binary : canonical;
}

}  // namespace

bool same_installation(const std::filesystem::path& a, const std::filesystem::path& b,
                       const std::optional<update::InstallLayout>& layout) {
    const auto left = installation_path(a, layout);
    const auto right = installation_path(b, layout);
    return std::ranges::equal(left, right, [](const auto& x, const auto& y) { return x.native() == y.native(); });
}

void forward_second_instance(LaunchForwarding& actions, const GuardContext& context, const HandedOverLaunch& launch) {
    if (!launch.args.empty()) {
        const bool same = context.own_executable && launch.peer_executable &&
                          same_installation(*context.own_executable, *launch.peer_executable, context.layout);
        if (!same) {
            actions.app_log("INFO", "Windows forwarded launch from another or unknown installation blocked");
            actions.post_dialog();
            return;
        }
    }
    if (launch.args.size() == 2) (void)actions.deep_link_intake(launch.args);
    actions.show_main_window();
}

}  // namespace vyn::desktop::guard
