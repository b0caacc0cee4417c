#include "desktop/app/media_permission.hpp"
#include "desktop/integration/meeting_origins.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vyn::desktop {
namespace {

constexpr std::string_view kDev = "http://localhost:5175";

TEST(MediaPermission, DecisionTableInBothConfigurations) {
    struct Case {
        std::string uri;
        std::vector<std::string> meetings;
        bool release;
        bool development;
    };
    const std::vector<Case> cases = {
        {"vyn-app://app/index.html", {}, true, true},
        {"VYN-APP://APP/index.html?window=toast", {}, true, true},
        {"vyn-app://apple/", {}, false, false},
        {"http://localhost:5175/", {}, false, true},
        {"http://localhost:5175", {}, false, true},
        {"HTTP://LOCALHOST:5175/calls", {}, false, true},
        {"http://localhost:51750/", {}, false, false},
        {"http://localhost:51750/", {"http://localhost:51750"}, true, true},
        {"https://meet.example.com/room/1", {"  HTTPS://Meet.Example.com:443  "}, true, true},
        {"http://meet.example.com/room/1", {"https://meet.example.com"}, false, false},
        {"https://meet.example.com/room/1", {"not a url", "mailto:x@y", "https://meet.example.com"}, true, true},
        {"https://meet.example.com/room/1", {}, false, false},
        {"file:///home/u/a.html", {"file:///home"}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(media_request_granted(c.uri, c.meetings, std::nullopt), c.release) << c.uri;
        EXPECT_EQ(media_request_granted(c.uri, c.meetings, kDev), c.development) << c.uri;
    }
}

TEST(MediaPermission, SharedMeetingOriginsAreRead) {
    **integration::shared_meeting_origins().lock() = {"https://meet.example.org"};
    EXPECT_TRUE(media_request_granted("https://meet.example.org/x"));
    EXPECT_FALSE(media_request_granted("https://other.example.org/x"));
    **integration::shared_meeting_origins().lock() = {};
    EXPECT_FALSE(media_request_granted("https://meet.example.org/x"));
}

// The origin Node's WHATWG URL gives for the same input, or "" when it has none here.
std::string node_origin(const std::string& input) {
    const std::string script =
        "const u=process.argv[1];let o='';try{const x=new URL(u);"
        "if((x.protocol==='http:'||x.protocol==='https:')&&x.hostname)o=x.origin;}catch(e){}process.stdout.write(o)";
    std::string command = "node -e \"" + script + "\" -- '";
    for (const char c : input) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    std::array<char, 256> buf{};
    while (pipe && std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    return out;
}

TEST(UrlOrigin, AgreesWithNodesUrl) {
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    const std::vector<std::string> inputs = {
        "https://Meet.Example.com:443/a",  "http://example.com:80",      "http://example.com:8080/x?y#z",
        "HTTPS://EXAMPLE.COM",             "https://user:pw@host.test/", "http://[::1]:5175/",
        "http://127.0.0.1:5175",           "http://0x7f.1/",             "  https://trim.test/  ",
        "https://bücher.example/",         "ftp://files.test/",          "mailto:a@b.c",
        "not a url",                       "http://",                    "https:\\\\back.slash\\path",
        "http://a b.test/",                "vyn-app://app/index.html",   "http://localhost:51750/",
    };
    for (const auto& input : inputs) {
        EXPECT_EQ(url_origin(input).value_or(""), node_origin(input)) << input;
    }
}

}  // namespace
}  // namespace vyn::desktop
