#include "tests/support/nginx.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/runtime/ascii_text.hpp"
#include "tests/support/free_port.hpp"
#include "tests/support/loopback_client.hpp"

namespace vyn::test {
namespace {

// Fields in double quotes; a quote inside one is escaped by nginx as \x22, a line break
// as \x0D\x0A. The last field is the request's head as the client sent it (the echo
// module's variable): nginx 1.22's $http_* gives only the first of repeated lines.
constexpr const char* kLogFormat =
    R"(log_format requests '"$request" "$http_range" $status "$http_x_tovra_client_id" "$echo_client_request_headers"';)";
constexpr const char* kEchoModule = "/usr/lib/nginx/modules/ngx_http_echo_module.so";

std::string config(const std::filesystem::path& dir, const TlsFiles& files, std::uint16_t port,
                   const std::string& server_config) {
    // As root the master hands the workers to another user unless told otherwise; the
    // test's folders are private to us.
    const std::string user = ::geteuid() == 0 ? "user root;\n" : "";
    return fmt::format(R"(load_module {echo};
daemon off;
{user}pid {dir}/nginx.pid;
error_log {dir}/error.log;
events {{}}
http {{
    {format}
    access_log {dir}/access.log requests;
    client_body_temp_path {dir}/tmp;
    proxy_temp_path {dir}/tmp;
    fastcgi_temp_path {dir}/tmp;
    uwsgi_temp_path {dir}/tmp;
    scgi_temp_path {dir}/tmp;
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{port} ssl;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        root {dir}/www;
{server_config}
    }}
}}
)",
                       fmt::arg("echo", kEchoModule), fmt::arg("user", user), fmt::arg("dir", dir.string()), fmt::arg("format", kLogFormat),
                       fmt::arg("port", port), fmt::arg("cert", files.server_cert.string()),
                       fmt::arg("key", files.server_key.string()), fmt::arg("server_config", server_config));
}

// The quoted and bare fields of one access-log line.
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < line.size();) {
        if (line[at] == ' ') {
            ++at;
        } else if (line[at] == '"') {
            const auto end = line.find('"', at + 1);
            out.push_back(line.substr(at + 1, end - at - 1));
            at = end == std::string::npos ? line.size() : end + 1;
        } else {
            const auto end = line.find(' ', at);
            out.push_back(line.substr(at, end - at));
            at = end == std::string::npos ? line.size() : end;
        }
    }
    return out;
}

// How many lines of the logged head name `header` (any case).
int header_lines(const std::string& head, std::string_view header) {
    constexpr std::string_view kBreak = "\\x0D\\x0A";
    int count = 0;
    for (std::size_t at = 0; at < head.size();) {
        auto end = head.find(kBreak, at);
        if (end == std::string::npos) end = head.size();
        const std::string_view line(head.data() + at, end - at);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && runtime::ascii_iequals(line.substr(0, colon), header)) ++count;
        at = end + kBreak.size();
    }
    return count;
}

}  // namespace

std::expected<Nginx, std::string> Nginx::start(NginxOptions options) {
    auto dir = TempDir::make("nginx");
    if (!dir) return std::unexpected(dir.error());
    std::error_code ec;
    std::filesystem::create_directories(dir->path() / "www", ec);
    std::filesystem::create_directories(dir->path() / "tmp", ec);
    if (ec) return std::unexpected("nginx folders: " + ec.message());
    auto made = given_or_fresh_pki(options.tls_files, dir->path());
    if (!made) return std::unexpected(made.error());
    TlsFiles files = std::move(*made);
    std::string last_failure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto port = free_port();
        if (!port) return std::unexpected(port.error());
        auto written = dir->write_file("nginx.conf", config(dir->path(), files, *port, options.server_config));
        if (!written) return std::unexpected(written.error());
        auto process = PeerProcess::spawn(PeerCommand{
            .name = "nginx",
            .argv = {"nginx", "-p", dir->path().string(), "-c", written->string()},
            .work_dir = dir->path(),
            .log_file = dir->file("nginx.log"),
            .env = {},
        });
        if (!process) return std::unexpected(process.error());
        auto ready = process->wait_until([&] { return tcp_accepts(*port); }, 10000ms, "accepting connections");
        if (ready) return Nginx(std::move(*dir), std::move(*process), std::move(files), *port);
        last_failure = ready.error() + "\n" + read_text_file(dir->file("error.log"));
        process->stop();
        if (last_failure.find("in use") == std::string::npos) break;
    }
    return std::unexpected(last_failure);
}

std::string Nginx::access_log() const { return read_text_file(dir_.path() / "access.log"); }

std::vector<NginxRequest> Nginx::requests() const {
    std::vector<NginxRequest> out;
    std::istringstream lines(access_log());
    for (std::string line; std::getline(lines, line);) {
        auto f = fields(line);
        if (f.size() != 5) continue;
        out.push_back(NginxRequest{.request = f[0],
                                   .range = f[1],
                                   .status = std::atoi(f[2].c_str()),
                                   .client_id = f[3],
                                   .client_id_lines = header_lines(f[4], "x-tovra-client-id")});
    }
    return out;
}

}  // namespace vyn::test
