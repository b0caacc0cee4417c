#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/sip/framing.hpp"
#include "core/sip/message_parse.hpp"
#include "tests/support/source_tree.hpp"

// Every RFC 4475 torture message through the parser and the stream framer. The table
// records what each one does here; "valid" messages must parse, and nothing may crash.
namespace vyn::sip {
namespace {

enum class Parse { Ok, Fails };

struct TortureCase {
    const char* name;
    Parse parse;
    std::size_t headers;
    std::size_t body;
    std::size_t framed;            // messages the framer completes from the file
    const char* framing_error;     // nullptr: no framing error
};

// Notes on the ones that do not simply parse:
//   bigcode   status 4294967301 fails with "bad status".
//   wsinv     "Content-Length   :" has blanks before the colon, which the framer does
//             not read as the header, so on a stream it is a framing error.
//   dblreq    REGISTER and INVITE are framed; the octets after the INVITE body are
//             no message.
//   inv2543   RFC 2543 style without Content-Length: fine as a datagram only.
//   mcl01     the first Content-Length (13) frames a message; the rest has none.
//   mpart01   binary body part is not UTF-8.
//   ncl       negative Content-Length is no number.
//   clerr     Content-Length 9999 beyond the body: the framer waits for more bytes.
//   baddn     no blank line after the head: the framer waits for it.
const TortureCase kCases[] = {
        {"badaspec", Parse::Ok, 8, 0, 1, nullptr},
        {"badbranch", Parse::Ok, 8, 0, 1, nullptr},
        {"baddate", Parse::Ok, 10, 150, 1, nullptr},
        {"baddn", Parse::Ok, 8, 0, 0, nullptr},
        {"badinv01", Parse::Ok, 9, 152, 1, nullptr},
        {"badvers", Parse::Ok, 7, 0, 1, nullptr},
        {"bcast", Parse::Ok, 9, 154, 1, nullptr},
        {"bext01", Parse::Ok, 9, 0, 1, nullptr},
        {"bigcode", Parse::Fails, 0, 0, 1, nullptr},
        {"clerr", Parse::Ok, 9, 154, 0, nullptr},
        {"cparam01", Parse::Ok, 8, 0, 1, nullptr},
        {"cparam02", Parse::Ok, 8, 0, 1, nullptr},
        {"dblreq", Parse::Ok, 8, 450, 2, "missing Content-Length on stream transport"},
        {"esc01", Parse::Ok, 10, 150, 1, nullptr},
        {"esc02", Parse::Ok, 10, 0, 1, nullptr},
        {"escnull", Parse::Ok, 9, 0, 1, nullptr},
        {"escruri", Parse::Ok, 9, 150, 1, nullptr},
        {"insuf", Parse::Ok, 4, 152, 1, nullptr},
        {"intmeth", Parse::Ok, 8, 0, 1, nullptr},
        {"inv2543", Parse::Ok, 7, 105, 0, "missing Content-Length on stream transport"},
        {"invut", Parse::Ok, 9, 40, 1, nullptr},
        {"longreq", Parse::Ok, 43, 150, 1, nullptr},
        {"ltgtruri", Parse::Ok, 9, 159, 1, nullptr},
        {"lwsdisp", Parse::Ok, 7, 0, 1, nullptr},
        {"lwsruri", Parse::Ok, 9, 159, 1, nullptr},
        {"lwsstart", Parse::Ok, 9, 150, 1, nullptr},
        {"mcl01", Parse::Ok, 9, 67, 1, "missing Content-Length on stream transport"},
        {"mismatch01", Parse::Ok, 7, 0, 1, nullptr},
        {"mismatch02", Parse::Ok, 9, 138, 1, nullptr},
        {"mpart01", Parse::Ok, 14, 553, 0, "invalid UTF-8 in SIP message"},
        {"multi01", Parse::Ok, 15, 154, 1, nullptr},
        {"ncl", Parse::Ok, 9, 152, 0, "missing Content-Length on stream transport"},
        {"noreason", Parse::Ok, 7, 0, 1, nullptr},
        {"novelsc", Parse::Ok, 7, 0, 1, nullptr},
        {"quotbal", Parse::Ok, 9, 152, 1, nullptr},
        {"regaut01", Parse::Ok, 8, 0, 1, nullptr},
        {"regbadct", Parse::Ok, 8, 0, 1, nullptr},
        {"regescrt", Parse::Ok, 8, 0, 1, nullptr},
        {"scalar02", Parse::Ok, 9, 0, 1, nullptr},
        {"scalarlg", Parse::Ok, 8, 0, 1, nullptr},
        {"sdp01", Parse::Ok, 10, 150, 1, nullptr},
        {"semiuri", Parse::Ok, 8, 0, 1, nullptr},
        {"transports", Parse::Ok, 12, 0, 1, nullptr},
        {"trws", Parse::Ok, 8, 0, 1, nullptr},
        {"unkscm", Parse::Ok, 7, 0, 1, nullptr},
        {"unksm2", Parse::Ok, 8, 0, 1, nullptr},
        {"unreason", Parse::Ok, 8, 154, 1, nullptr},
        {"wsinv", Parse::Ok, 16, 150, 0, "missing Content-Length on stream transport"},
        {"zeromf", Parse::Ok, 7, 0, 1, nullptr},
};

// The messages sit with the shared test data beside the checkout.
constexpr const char* rfc4475_dir = "../shared/test-data/rfc4475";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::map<std::string, std::string> expectations() {
    std::map<std::string, std::string> result;
    std::ifstream index(vyn::test::source_file(rfc4475_dir) / "index.tsv");
    std::string line;
    std::getline(index, line);  // column names
    while (std::getline(index, line)) {
        const auto tab1 = line.find('\t');
        const auto tab2 = line.find('\t', tab1 + 1);
        const auto tab3 = line.find('\t', tab2 + 1);
        result[line.substr(0, tab1)] = line.substr(tab2 + 1, tab3 - tab2 - 1);
    }
    return result;
}

TEST(Rfc4475, EveryTortureMessage) {
    const auto expected = expectations();
    ASSERT_EQ(expected.size(), 49u);
    ASSERT_EQ(std::size(kCases), expected.size());
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(expected.contains(c.name));
        const auto text = read_file(vyn::test::source_file(rfc4475_dir) / (std::string(c.name) + ".sip"));
        ASSERT_FALSE(text.empty());

        const auto parsed = parse_sip_message(text);
        if (expected.at(c.name) == "valid") {
            EXPECT_TRUE(parsed.has_value());
        }
        ASSERT_EQ(parsed.has_value(), c.parse == Parse::Ok);
        if (parsed) {
            EXPECT_EQ(parsed->headers.size(), c.headers);
            EXPECT_EQ(parsed->body ? parsed->body->size() : 0u, c.body);
        }

        FramingState state;
        const auto framed = extract_frames(state, text);
        EXPECT_EQ(state.ready.size(), c.framed);
        if (c.framing_error) {
            ASSERT_FALSE(framed.has_value());
            EXPECT_EQ(frame_error_text(framed.error()), c.framing_error);
        } else {
            EXPECT_TRUE(framed.has_value());
        }
    }
}

}  // namespace
}  // namespace vyn::sip
