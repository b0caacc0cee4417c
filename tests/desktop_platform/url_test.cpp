#include <gtest/gtest.h>

#include <string>

#include "desktop/platform/url/url.hpp"

namespace vyn::desktop::platform {
namespace {

using namespace std::string_view_literals;

// Expected values are what Node's URL (WHATWG) answers for the same inputs; the
// getters' forms are kept (port as text, "?"/"#" dropped when empty) so rows can be
// regenerated with url_node_table.js and pasted unchanged.
struct NodeRow {
    std::string_view input;
    bool ok;
    const char* href = "";
    const char* username = "";
    const char* password = "";
    const char* hostname = "";
    const char* port = "";
    const char* pathname = "";
    const char* search = "";
    const char* hash = "";
    const char* origin = "";
};

const NodeRow kNodeRows[] = {
    {"https://example.com"sv, true, "https://example.com/", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"HTTPS://EXAMPLE.COM:443/"sv, true, "https://example.com/", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"https://Example.COM:0443/a"sv, true, "https://example.com/a", "", "", "example.com", "", "/a", "", "", "https://example.com"},
    {"https://example.com:/x"sv, true, "https://example.com/x", "", "", "example.com", "", "/x", "", "", "https://example.com"},
    {"https:host"sv, true, "https://host/", "", "", "host", "", "/", "", "", "https://host"},
    {"https:\\\\host\\a\\b"sv, true, "https://host/a/b", "", "", "host", "", "/a/b", "", "", "https://host"},
    {"http:\\\\host/x"sv, true, "http://host/x", "", "", "host", "", "/x", "", "", "http://host"},
    {"https:////host///p"sv, true, "https://host///p", "", "", "host", "", "///p", "", "", "https://host"},
    {"http://0x7f.1/"sv, true, "http://127.0.0.1/", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"},
    {"http://0x7f.0.0.1"sv, true, "http://127.0.0.1/", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"},
    {"http://127.1"sv, true, "http://127.0.0.1/", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"},
    {"http://017700000001/"sv, true, "http://127.0.0.1/", "", "", "127.0.0.1", "", "/", "", "", "http://127.0.0.1"},
    {"http://4294967295/"sv, true, "http://255.255.255.255/", "", "", "255.255.255.255", "", "/", "", "", "http://255.255.255.255"},
    {"http://4294967296/"sv, false},
    {"http://1.2.3.4.5/"sv, false},
    {"http://1.2.3.09/"sv, false},
    {"http://0x/"sv, true, "http://0.0.0.0/", "", "", "0.0.0.0", "", "/", "", "", "http://0.0.0.0"},
    {"http://999999999999999999999/"sv, false},
    {"http://foo.0x4/"sv, false},
    {"http://1.2.3.4./"sv, true, "http://1.2.3.4/", "", "", "1.2.3.4", "", "/", "", "", "http://1.2.3.4"},
    {"http://[::1]:8080/"sv, true, "http://[::1]:8080/", "", "", "[::1]", "8080", "/", "", "", "http://[::1]:8080"},
    {"http://[2001:DB8:0:0:0:0:0:1]/"sv, true, "http://[2001:db8::1]/", "", "", "[2001:db8::1]", "", "/", "", "", "http://[2001:db8::1]"},
    {"http://[::ffff:192.168.0.1]/"sv, true, "http://[::ffff:c0a8:1]/", "", "", "[::ffff:c0a8:1]", "", "/", "", "", "http://[::ffff:c0a8:1]"},
    {"http://[1:0:0:2::3:0]/"sv, true, "http://[1::2:0:0:3:0]/", "", "", "[1::2:0:0:3:0]", "", "/", "", "", "http://[1::2:0:0:3:0]"},
    {"http://[::1/"sv, false},
    {"http://[1::2::3]/"sv, false},
    {"http://[::127.0.0.1.2]/"sv, false},
    {"https://user:pa:ss@host/"sv, true, "https://user:pa%3Ass@host/", "user", "pa%3Ass", "host", "", "/", "", "", "https://host"},
    {"https://a@b@c/"sv, true, "https://a%40b@c/", "a%40b", "", "c", "", "/", "", "", "https://c"},
    {"https://@host/"sv, true, "https://host/", "", "", "host", "", "/", "", "", "https://host"},
    {"https://user@/"sv, false},
    {"https://:@host/"sv, true, "https://host/", "", "", "host", "", "/", "", "", "https://host"},
    {"https://us er:p@ss@host:8443/"sv, true, "https://us%20er:p%40ss@host:8443/", "us%20er", "p%40ss", "host", "8443", "/", "", "", "https://host:8443"},
    {"https://evil.com\\@good.com/"sv, true, "https://evil.com/@good.com/", "", "", "evil.com", "", "/@good.com/", "", "", "https://evil.com"},
    {"https://good.com#@evil.com/"sv, true, "https://good.com/#@evil.com/", "", "", "good.com", "", "/", "", "#@evil.com/", "https://good.com"},
    {"https://good.com?@evil.com/"sv, true, "https://good.com/?@evil.com/", "", "", "good.com", "", "/", "?@evil.com/", "", "https://good.com"},
    {"ht\011tp://ex\012am\015ple.com/p\011q"sv, true, "http://example.com/pq", "", "", "example.com", "", "/pq", "", "", "http://example.com"},
    {"  https://example.com/  "sv, true, "https://example.com/", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"\000https://x/\037"sv, true, "https://x/", "", "", "x", "", "/", "", "", "https://x"},
    {"https://b\303\274cher.example/"sv, true, "https://xn--bcher-kva.example/", "", "", "xn--bcher-kva.example", "", "/", "", "", "https://xn--bcher-kva.example"},
    {"https://XN--BCHER-KVA.example/"sv, true, "https://xn--bcher-kva.example/", "", "", "xn--bcher-kva.example", "", "/", "", "", "https://xn--bcher-kva.example"},
    {"https://m\303\274nchen.DE:8443/x?y#z"sv, true, "https://xn--mnchen-3ya.de:8443/x?y#z", "", "", "xn--mnchen-3ya.de", "8443", "/x", "?y", "#z", "https://xn--mnchen-3ya.de:8443"},
    {"https://xn--a.com/"sv, false},
    {"https://a..b/"sv, true, "https://a..b/", "", "", "a..b", "", "/", "", "", "https://a..b"},
    {"https://ex%41mple.com/"sv, true, "https://example.com/", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"https://exa mple.com/"sv, false},
    {"https://ex<ample.com/"sv, false},
    {"https://exa%00mple.com/"sv, false},
    {"https://%zz/"sv, false},
    {"https://ex%25ample.com/"sv, false},
    {"https://example.com:65535/"sv, true, "https://example.com:65535/", "", "", "example.com", "65535", "/", "", "", "https://example.com:65535"},
    {"https://example.com:65536/"sv, false},
    {"https://example.com:8a/"sv, false},
    {"http://example.com:80/"sv, true, "http://example.com/", "", "", "example.com", "", "/", "", "", "http://example.com"},
    {"ws://x:80/"sv, true, "ws://x/", "", "", "x", "", "/", "", "", "ws://x"},
    {"wss://x:443/"sv, true, "wss://x/", "", "", "x", "", "/", "", "", "wss://x"},
    {"ftp://x:21/"sv, true, "ftp://x/", "", "", "x", "", "/", "", "", "ftp://x"},
    {"https://example.com/a/./b/../c/%2e%2E/d"sv, true, "https://example.com/a/d", "", "", "example.com", "", "/a/d", "", "", "https://example.com"},
    {"https://example.com/a b/\"q\"<>`{}^|"sv, true, "https://example.com/a%20b/%22q%22%3C%3E%60%7B%7D^|", "", "", "example.com", "", "/a%20b/%22q%22%3C%3E%60%7B%7D^|", "", "", "https://example.com"},
    {"https://example.com/?a b'\"<>`"sv, true, "https://example.com/?a%20b%27%22%3C%3E`", "", "", "example.com", "", "/", "?a%20b%27%22%3C%3E`", "", "https://example.com"},
    {"https://example.com/#a b\"<>`{}"sv, true, "https://example.com/#a%20b%22%3C%3E%60{}", "", "", "example.com", "", "/", "", "#a%20b%22%3C%3E%60{}", "https://example.com"},
    {"foo://example.com/?a b'"sv, true, "foo://example.com/?a%20b'", "", "", "example.com", "", "/", "?a%20b'", "", "null"},
    {"https://example.com?"sv, true, "https://example.com/?", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"https://example.com#"sv, true, "https://example.com/#", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"https://example.com/?#"sv, true, "https://example.com/?#", "", "", "example.com", "", "/", "", "", "https://example.com"},
    {"mailto:User@Example.com"sv, true, "mailto:User@Example.com", "", "", "", "", "User@Example.com", "", "", "null"},
    {"javascript:alert(1)"sv, true, "javascript:alert(1)", "", "", "", "", "alert(1)", "", "", "null"},
    {"sip:alice@example.com;transport=tls"sv, true, "sip:alice@example.com;transport=tls", "", "", "", "", "alice@example.com;transport=tls", "", "", "null"},
    {"tel:+1 555"sv, true, "tel:+1 555", "", "", "", "", "+1 555", "", "", "null"},
    {"urn:a b"sv, true, "urn:a b", "", "", "", "", "a b", "", "", "null"},
    {"foo://Host:99/x"sv, true, "foo://Host:99/x", "", "", "Host", "99", "/x", "", "", "null"},
    {"foo://ex ample/"sv, false},
    {"foo:///x"sv, true, "foo:///x", "", "", "", "", "/x", "", "", "null"},
    {"foo://"sv, true, "foo://", "", "", "", "", "", "", "", "null"},
    {"foo:/.//p"sv, true, "foo:/.//p", "", "", "", "", "//p", "", "", "null"},
    {"foo:/a/..//p"sv, true, "foo:/.//p", "", "", "", "", "//p", "", "", "null"},
    {"file:///C|/a/../.."sv, true, "file:///C:/", "", "", "", "", "/C:/", "", "", "null"},
    {"file://localhost/etc"sv, true, "file:///etc", "", "", "", "", "/etc", "", "", "null"},
    {"file:c:\\x"sv, true, "file:///c:/x", "", "", "", "", "/c:/x", "", "", "null"},
    {"file://host/share"sv, true, "file://host/share", "", "", "host", "", "/share", "", "", "null"},
    {"//example.com"sv, false},
    {"/relative"sv, false},
    {"example.com"sv, false},
    {"1http://x"sv, false},
    {""sv, false},
    {"https://"sv, false},
    {"http://a:b@/"sv, false},
    {"https://example.com/%E2%82%AC\342\202\254"sv, true, "https://example.com/%E2%82%AC%E2%82%AC", "", "", "example.com", "", "/%E2%82%AC%E2%82%AC", "", "", "https://example.com"},
    {"https://user:\342\202\254@host/"sv, true, "https://user:%E2%82%AC@host/", "user", "%E2%82%AC", "host", "", "/", "", "", "https://host"},
    {"https://example.com/a?q=\342\202\254#\342\202\254"sv, true, "https://example.com/a?q=%E2%82%AC#%E2%82%AC", "", "", "example.com", "", "/a", "?q=%E2%82%AC", "#%E2%82%AC", "https://example.com"},
    {"HTTP://EXAMPLE.com/A"sv, true, "http://example.com/A", "", "", "example.com", "", "/A", "", "", "http://example.com"},
    {"https://example.com./"sv, true, "https://example.com./", "", "", "example.com.", "", "/", "", "", "https://example.com."},
    {"https://0x7f.1:0443/"sv, true, "https://127.0.0.1/", "", "", "127.0.0.1", "", "/", "", "", "https://127.0.0.1"},
};

std::string getter_form(const std::optional<std::string>& part, char lead) {
    if (!part || part->empty()) return "";
    return std::string(1, lead) + *part;
}

TEST(UrlParser, AgreesWithNodeUrl) {
    for (const auto& row : kNodeRows) {
        SCOPED_TRACE(row.input);
        auto url = parse_url(row.input);
        ASSERT_EQ(url.has_value(), row.ok);
        if (!url) continue;
        EXPECT_EQ(url->href(), row.href);
        EXPECT_EQ(url->username, row.username);
        EXPECT_EQ(url->password, row.password);
        EXPECT_EQ(url->host.value_or(""), row.hostname);
        EXPECT_EQ(url->port ? std::to_string(*url->port) : "", row.port);
        EXPECT_EQ(url->path(), row.pathname);
        EXPECT_EQ(getter_form(url->query, '?'), row.search);
        EXPECT_EQ(getter_form(url->fragment, '#'), row.hash);
        EXPECT_EQ(url->origin(), row.origin);
    }
}

TEST(UrlParser, KeepsEmptyQueryAndFragmentApartFromNone) {
    struct Case {
        const char* input;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    const Case cases[] = {
        {"https://h/", std::nullopt, std::nullopt},
        {"https://h/?", "", std::nullopt},
        {"https://h/#", std::nullopt, ""},
        {"https://h/?#", "", ""},
        {"https://h/?a#b", "a", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto url = parse_url(c.input);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
    }
}

TEST(UrlParser, TellsNoHostFromEmptyHost) {
    EXPECT_EQ(parse_url("mailto:a@b")->host, std::nullopt);
    EXPECT_EQ(parse_url("file:///x")->host, std::optional<std::string>(""));
    EXPECT_TRUE(parse_url("mailto:a@b")->opaque_path);
}

}  // namespace
}  // namespace vyn::desktop::platform
