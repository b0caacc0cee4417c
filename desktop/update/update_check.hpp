#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/update/enrollment_feed.hpp"
#include "desktop/host_state/host.hpp"
#include "desktop/update/update_info.hpp"

namespace vyn::desktop::update {

// Semantic-version precedence of two strict versions; none when either is not one.
std::optional<int> compare_semver(std::string_view a, std::string_view b);

// The base as a bare origin (scheme and host, at most a closing "/"), when allowed.
std::optional<std::string> update_base_origin(std::string_view base);

// The feed's answer as this platform reads it: the release record, or the failure
// text.
std::expected<UpdateRelease, std::string> read_release(const std::string& body, std::string_view arch);

// This installation's roll-out bucket, 0 to 99, from the install id's first 8 bytes.
unsigned rollout_bucket(std::string_view install_id);

// Asks the release feed whether a newer release is offered to this installation for
// this platform ("linux-<arch>-targz", then "linux-<arch>"; a .tar.gz package) and
// its roll-out, and records the outcome in UpdateState. None: nothing offered.
std::expected<std::optional<UpdateInfo>, std::string> check_for_update(const Host& host,
                                                                       const std::optional<std::string>& locale,
                                                                       const std::optional<EnrollmentFeed>& enrollment);

}  // namespace vyn::desktop::update
