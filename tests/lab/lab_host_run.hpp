/*
 * Gives a test one object that owns a temporary folder, writes plans into it and starts the lab
 * host there with a fixed set of environment variables. A test that has nothing to do meanwhile
 * calls run. One that must act while the host is up calls start, does its part and passes the
 * process to finish. Both ways end in a LabRun with the exit code and the log, in which position
 * then looks for lines.
 */
#pragma once

// Runs the lab host (the host's start-up on the fake shell) as a child process in a
// private HOME and XDG folders, with the fake audio host and 127.0.0.1 as contact host.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/sip/ua/digest.hpp"

#include "tests/support/build_tree.hpp"
#include "tests/support/peer_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace vyn::desktop::lab {

// alice's provisioning document for a registrar on 127.0.0.1 at `port` (UDP, PCMU).
inline std::string alice_provisioning(std::uint16_t port, std::string_view password = "alice-secret") {
    return fmt::format(
        R"({{"username":"alice","displayName":"Alice","realm":"127.0.0.1","ha1":"{}","registrarHost":"127.0.0.1",)"
        R"("registrarPort":{},"transport":"udp","registrarUri":"sip:127.0.0.1","expiresSecs":60,"codecs":["pcmu"],)"
        R"("mediaSecurity":"none","mediaSecurityReason":"r","turnRelayAvailable":false}})",
        sip::md5_hex(fmt::format("alice:127.0.0.1:{}", password)), port);
}

struct LabRun {
    // Stays -1 when the host could not be started or its exit was not seen in time.
    int exit_code = -1;
    std::string log;  // standard output and error
};

class LabHostRun {
  public:
    explicit LabHostRun(std::string_view label) : dir_(*test::TempDir::make(label)) {}

    const std::filesystem::path& folder() const { return dir_.path(); }
    std::string path(std::string_view name) const { return (dir_.path() / name).string(); }
    std::string write(std::string_view name, std::string_view text) const {
        return dir_.write_file(name, text)->string();
    }

    std::expected<test::PeerProcess, std::string> start(const std::vector<std::string>& switches,
                                                        std::vector<std::pair<std::string, std::string>> extra_env = {},
                                                        std::string_view log_name = "host.log") const {
        const auto home = dir_.path() / "home";
        std::filesystem::create_directories(home / "run");
        // The XDG rules ask for a runtime folder that only its owner can enter, so the permissions
        // are set to exactly that.
        std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
        test::PeerCommand command;
        command.name = "lab host";
        command.argv = {test::build_tree_file(VYN_LAB_HOST).string()};
        // The switches follow the program path, which has to be the first element of argv.
        command.argv.insert(command.argv.end(), switches.begin(), switches.end());
        command.work_dir = dir_.path();
        command.log_file = dir_.path() / log_name;
        command.env = {{"HOME", home.string()},
                       {"XDG_CONFIG_HOME", (home / "config").string()},
                       {"XDG_DATA_HOME", (home / "data").string()},
                       {"XDG_STATE_HOME", (home / "state").string()},
                       {"XDG_CACHE_HOME", (home / "cache").string()},
                       {"XDG_RUNTIME_DIR", (home / "run").string()},
                       {"SOFTPHONE_AUDIO_HOST", "fake"},
                       {"SOFTPHONE_CONTACT_HOST", "127.0.0.1"}};
        // Placed after the defaults, so a test's SOFTPHONE_AUDIO_HOST=pulse stands behind the fake
        // entry of the same name.
        command.env.insert(command.env.end(), extra_env.begin(), extra_env.end());
        return test::PeerProcess::spawn(std::move(command));
    }

    // Starts the host and waits until it ends by itself.
    LabRun run(const std::vector<std::string>& switches,
               std::vector<std::pair<std::string, std::string>> extra_env = {}) const {
        auto process = start(switches, std::move(extra_env));
        EXPECT_TRUE(process) << (process ? "" : process.error());
        // The failure is already recorded above. The caller gets a default LabRun, with code -1
        // and an empty log, and carries on with it.
        if (!process) return {};
        return finish(*process);
    }

    static LabRun finish(test::PeerProcess& process) {
        // The limit of two minutes covers the whole journey. When it runs out the log is still
        // returned, which shows how far the host came.
        auto code = process.wait_exit(std::chrono::seconds(120));
        EXPECT_TRUE(code) << (code ? "" : code.error());
        return {code ? *code : -1, process.log()};
    }

    // Where the line stands in the log (a failure when it is missing).
    static std::size_t position(const std::string& log, std::string_view line) {
        // Gives the first occurrence, so a text that is logged twice is placed at its earlier
        // line. A miss does not stop the test: npos goes back to the caller.
        const auto at = log.find(line);
        EXPECT_NE(at, std::string::npos) << "missing: " << line << "\n--- log ---\n" << log;
        return at;
    }

  private:
    test::TempDir dir_;
};

}  // namespace vyn::desktop::lab
