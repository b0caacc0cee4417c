/*
 * Starts kamailio for tests, from a configuration generated out of KamailioOptions or from the
 * repository's run-kamailio.cfg, and sends commands to the running instance. The generated path
 * checks the option strings, makes a temp folder, prepares TLS files if asked, and then leases
 * ports, writes the configuration, spawns the process and probes it until it answers. The
 * configuration is built as text: listeners and modules first, then the routing script with the
 * users' passwords in it. The temp folder holds the configuration, the log and the control socket,
 * and moves into the returned object with the process.
 */
#include "tests/support/kamailio.hpp"

#include <fmt/format.h>

#include <set>
#include <string_view>

#include "tests/support/free_port.hpp"
#include "tests/support/loopback_client.hpp"
#include "tests/support/source_tree.hpp"

namespace vyn::test {
namespace {

// The text is pasted unescaped between double quotes in the script: a quote, backslash or line
// break would break the string and a $ could start a variable. Empty text is refused too, as an
// empty password is the script's mark for an unknown user.
bool safe_in_kamailio_script(std::string_view text) {
    return !text.empty() && text.find_first_of("\"\\$\n\r") == std::string_view::npos;
}

// Sets $var(password) to the password of the user named by $au, or "" when unknown.
std::string password_lookup(const std::vector<SipCredential>& users) {
    // Cleared first because a $var keeps its value from one request to the next in the same
    // kamailio worker. Each matching line assigns again, so for a duplicate user the last entry
    // counts.
    std::string text = "  $var(password) = \"\";\n";
    for (const auto& user : users) {
        text += fmt::format("  if ($au == \"{}\") {{ $var(password) = \"{}\"; }}\n", user.user,
                            user.password);
    }
    return text;
}

// Builds request_route and the routes it calls. Pieces that pass through fmt::format double their
// literal braces and the plain ones do not, so text moved between them must be adapted.
std::string routing_script(const KamailioOptions& options) {
    const std::string& realm = options.domain;
    std::string script;
    script += R"KAM(
request_route {
  if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
  xlog("L_INFO", "request $rm $ru from $si:$sp over $pr\n");
  route(OWN_URI);
  if (is_method("OPTIONS") && $var(own) == 1 && $rU == $null) { sl_send_reply("200", "OK"); exit; }
  if (is_method("REGISTER")) { route(REGISTRAR); exit; }
)KAM";
    // A registrar closes request_route here. OWN_URI and REGISTRAR are called in both modes and
    // are therefore appended after the branches.
    if (!options.proxy) {
        script += "  sl_send_reply(\"404\", \"Not Found\");\n}\n";
    } else {
        // In-dialog requests, CANCEL and ACK leave before the authentication step, so they are not
        // challenged. The last t_check_trans() absorbs retransmissions of requests already being
        // handled.
        script += R"KAM(  if (has_totag()) { route(IN_DIALOG); exit; }
  if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
  if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
  t_check_trans();
)KAM";
        if (options.authenticate_requests) script += "  route(AUTHENTICATE_REQUEST);\n";
        // A Route header that came with an out-of-dialog request is dropped before the proxy adds
        // its own Record-Route.
        script += "  remove_hf(\"Route\");\n";
        if (options.record_route) script += "  if (is_method(\"INVITE|SUBSCRIBE\")) { record_route(); }\n";
        // A request for a foreign URI ends with 403 before the lookup. A lookup result of -2 means
        // that the user has contacts but none accepts the method, hence 405. LOOPBACK_ONLY has to
        // follow the lookup, or loose_route() inside a dialog, because these settle the next hop
        // it checks.
        script += R"KAM(  if ($var(own) == 0) { sl_send_reply("403", "Relaying Forbidden"); exit; }
  if (!lookup("location")) {
    if ($rc == -2) { sl_send_reply("405", "Method Not Allowed"); exit; }
    sl_send_reply("404", "Not Found");
    exit;
  }
  route(LOOPBACK_ONLY);
  if (!t_relay()) { sl_reply_error(); }
  exit;
}

route[IN_DIALOG] {
  if (loose_route()) {
    route(LOOPBACK_ONLY);
    if (!t_relay()) { sl_reply_error(); }
    exit;
  }
  if (is_method("ACK") && t_check_trans()) { t_relay(); exit; }
  # As a real proxy does: a request inside a dialog that does not carry the route set
  # it recorded is not ours to pass on, whoever it names.
  xlog("L_WARN", "no route set on in-dialog $rm $ru from $si:$sp\n");
  if (!is_method("ACK")) { sl_send_reply("404", "Not here"); }
  exit;
}

# Tests must never send traffic off the machine, whatever a contact or route says.
route[LOOPBACK_ONLY] {
  if ($nh(d) != "127.0.0.1") {
    xlog("L_WARN", "refusing to relay $rm to $nh(d)\n");
    if (!is_method("ACK")) { sl_send_reply("403", "Loopback Only"); }
    exit;
  }
}
)KAM";
        // Must be emitted under the same conditions as the call above, or the script would call a
        // route that does not exist.
        if (options.authenticate_requests) {
            script += "\nroute[AUTHENTICATE_REQUEST] {\n";
            script += password_lookup(options.users);
            // Valid credentials are not enough: the authenticated user must also be the one in
            // From, so alice cannot call as bob. The credentials are removed before the request is
            // relayed.
            script += fmt::format(
                R"KAM(  if ($var(password) == "" || !pv_proxy_authenticate("{0}", "$var(password)", "0")) {{
    proxy_challenge("{0}", "{1}");
    exit;
  }}
  if ($au != $fU) {{ sl_send_reply("403", "Forbidden"); exit; }}
  consume_credentials();
}}
)KAM",
                realm, options.digest_qop ? 1 : 0);
        }
    }
    // Its own URIs: one of its addresses (the aliases), or its host with no port, which
    // stands for the default one.
    script += fmt::format(R"KAM(
route[OWN_URI] {{
  $var(own) = 0;
  if (uri == myself) {{ $var(own) = 1; }}
  else if ($(ru{{uri.port}}) == "" && ($rd == "127.0.0.1" || $rd == "{}")) {{ $var(own) = 1; }}
}}
)KAM",
                          options.domain);
    script += "\nroute[REGISTRAR] {\n";
    script += password_lookup(options.users);
    // An unknown user and a wrong password get the same challenge. A user who authenticates but
    // registers someone else's address gets 403, and only then is the contact saved.
    script += fmt::format(
        R"KAM(  if ($var(password) == "" || !pv_www_authenticate("{0}", "$var(password)", "0")) {{
    www_challenge("{0}", "{1}");
    exit;
  }}
  if ($au != $tU) {{ sl_send_reply("403", "Forbidden"); exit; }}
  consume_credentials();
  if (!save("location")) {{ sl_reply_error(); }}
}}
)KAM",
        realm, options.digest_qop ? 1 : 0);
    return script;
}

// Its own addresses are its listening ports and the default ones a URI without a port
// stands for, on 127.0.0.1 and the domain. Not every 127.0.0.1 port: the phones of a
// test listen there too, and requests to their contacts must be passed on.
std::string aliases(const std::string& domain, std::uint16_t sip_port, std::uint16_t tls_port) {
    std::set<std::string> names;
    for (const auto* host : {"127.0.0.1", domain.c_str()}) {
        for (const std::uint16_t port : {std::uint16_t{5060}, std::uint16_t{5061}, sip_port, tls_port}) {
            // Port 0 stands for "no TLS listener" and gets no alias.
            if (port != 0) names.insert(fmt::format("alias=\"{}:{}\"\n", host, port));
        }
    }
    std::string text;
    for (const auto& name : names) text += name;
    return text;
}

// One UDP worker keeps datagrams in order: test agents send an ACK and a BYE back to back,
// and two workers could relay the BYE first.
std::string configuration(const KamailioOptions& options, const TempDir& dir,
                          std::uint16_t sip_port, std::uint16_t tls_port) {
    // The alias block ends in a line break, or is followed directly by the first listen line, so
    // {2} and "listen" share one line of the template.
    std::string text = fmt::format(R"KAM(#!KAMAILIO
debug={0}
log_stderror=yes
log_prefix=""
memdbg=5
memlog=5
children=1
tcp_children=2
auto_aliases=no
{2}listen=udp:127.0.0.1:{1}
listen=tcp:127.0.0.1:{1}
dns=no
rev_dns=no
dns_try_ipv6=no
dns_try_naptr=no
use_dns_cache=off
dns_srv_lb=no
mhomed=0
server_header="Server: vyn test registrar"
)KAM",
                                   options.log_level, sip_port,
                                   aliases(options.domain, sip_port, tls_port));
    // Only the path of tls.cfg goes in here; start() has written the file before it calls this.
    if (options.tls) {
        text += fmt::format(
            "listen=tls:127.0.0.1:{}\nenable_tls=yes\nloadmodule \"tls.so\"\n"
            "modparam(\"tls\", \"config\", \"{}\")\n",
            tls_port, dir.file("tls.cfg").string());
    }
    // The ctl socket named here is the one that kamcmd() connects to.
    text += fmt::format(R"KAM(
loadmodule "kex.so"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "xlog.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
loadmodule "ctl.so"
modparam("ctl", "binrpc", "unix:{0}")
modparam("usrloc", "db_mode", 0)
modparam("registrar", "max_expires", {1})
modparam("registrar", "min_expires", {2})
modparam("registrar", "min_expires_mode", {3})
)KAM",
                        dir.file("ctl.sock").string(), options.max_expires, options.min_expires,
                        options.refuse_brief_expires ? 1 : 0);
    // Kept last, since kamailio needs a module loaded before the script uses its functions.
    text += routing_script(options);
    return text;
}

// Neither side asks for or checks a peer certificate, so a client needs none to connect.
std::string tls_configuration(const TlsFiles& files) {
    return fmt::format(R"KAM([server:default]
method = TLSv1.2+
verify_certificate = no
require_certificate = no
private_key = {}
certificate = {}
ca_list = {}

[client:default]
method = TLSv1.2+
verify_certificate = no
require_certificate = no
)KAM",
                       files.server_key.string(), files.server_cert.string(),
                       files.ca_cert.string());
}

// The bind error in the log tells a port taken by another program from other startup failures.
bool lost_a_port_race(const PeerProcess& process) {
    const std::string log = process.log();
    return log.find("Address already in use") != std::string::npos;
}

}  // namespace

// Returns only when the server answers over each transport asked for, or with the error that
// stopped it.
std::expected<Kamailio, std::string> Kamailio::start(KamailioOptions options) {
    // Checked before anything is created. The credential error names the user but not the
    // password.
    if (!safe_in_kamailio_script(options.domain))
        return std::unexpected("kamailio: unusable domain " + options.domain);
    for (const auto& user : options.users) {
        if (!safe_in_kamailio_script(user.user) || !safe_in_kamailio_script(user.password)) {
            return std::unexpected("kamailio: unusable credential for " + user.user);
        }
    }
    auto dir = TempDir::make("kamailio");
    if (!dir) return std::unexpected(dir.error());

    // Made once and reused by each attempt, since the TLS files do not depend on the ports. The
    // paths stay empty without TLS.
    TlsFiles tls_files;
    if (options.tls) {
        auto made = given_or_fresh_pki(options.tls_files, dir->path());
        if (!made) return std::unexpected(made.error());
        tls_files = std::move(*made);
        if (auto written = dir->write_file("tls.cfg", tls_configuration(tls_files)); !written) {
            return std::unexpected(written.error());
        }
    }

    std::string last_failure;
    // Only a lost port race leads to another attempt, with newly leased ports and a rewritten
    // configuration.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto sip_port = free_port();
        if (!sip_port) return std::unexpected(sip_port.error());
        std::uint16_t tls_port = 0;
        if (options.tls) {
            auto port = free_port();
            if (!port) return std::unexpected(port.error());
            tls_port = *port;
        }
        auto config =
            dir->write_file("kamailio.cfg", configuration(options, *dir, *sip_port, tls_port));
        if (!config) return std::unexpected(config.error());

        // -DD and -E keep kamailio in the foreground and logging to stderr, and -Y puts its
        // runtime files in the temp folder. -m and -M set shared and private memory in megabytes.
        auto process = PeerProcess::spawn(PeerCommand{
            .name = "kamailio",
            .argv = {"kamailio", "-f", config->string(), "-DD", "-E", "-Y", dir->path().string(),
                     "-m", "32", "-M", "4"},
            .work_dir = dir->path(),
            .log_file = dir->file("kamailio.log"),
            .env = {},
        });
        if (!process) return std::unexpected(process.error());

        // The URI has no user part and names the server's own port, so the script answers 200
        // without asking for credentials.
        const std::string options_request = fmt::format(
            "OPTIONS sip:127.0.0.1:{0} SIP/2.0\r\n"
            "Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch=z9hG4bK-harness-probe\r\n"
            "Max-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=probe\r\nTo: "
            "<sip:127.0.0.1:{0}>\r\n"
            "Call-ID: harness-probe\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
            *sip_port);
        // rport sends the reply to the probe socket's own port rather than the Via's.
        auto ready = process->wait_until(
            [&] {
                auto reply = udp_exchange(*sip_port, options_request, 200ms);
                return reply && reply->starts_with("SIP/2.0 200");
            },
            15000ms, "answering OPTIONS over UDP");
        // Each later probe runs only if the one before succeeded, so ready keeps the first
        // failure.
        if (ready) {
            ready = process->wait_until([&] { return tcp_accepts(*sip_port); }, 5000ms,
                                        "accepting TCP");
        }
        if (ready && options.tls) {
            ready = process->wait_until(
                [&] { return tls_exchange(tls_port, tls_files.ca_cert).has_value(); }, 5000ms,
                "completing a TLS handshake");
        }
        if (ready) {
            return Kamailio(std::move(*dir), std::move(*process), std::move(options),
                            std::move(tls_files), *sip_port, tls_port);
        }
        last_failure = ready.error();
        // Stopped before the log is searched and before another attempt reuses the folder.
        process->stop();
        if (!lost_a_port_race(*process)) break;
    }
    // Reached after a third lost race or after the first failure of another kind.
    return std::unexpected(last_failure);
}

// Makes a single attempt, because the caller has fixed the port and a retry could not choose
// another.
std::expected<Kamailio, std::string> Kamailio::start_run_stack(std::uint16_t sip_port, const std::string& address) {
    auto dir = TempDir::make("kamailio-run");
    if (!dir) return std::unexpected(dir.error());
    std::string config = read_text_file(source_file("scripts/run-kamailio.cfg"));
    // Empty text is taken to mean that the file could not be read.
    if (config.empty()) return std::unexpected(std::string("kamailio: scripts/run-kamailio.cfg is missing"));
    // Its listeners and its alias name 127.0.0.1:@SIP_PORT@.
    const std::string listener = "127.0.0.1:@SIP_PORT@";
    const std::string ours = fmt::format("{}:{}", address, sip_port);
    for (auto at = config.find(listener); at != std::string::npos; at = config.find(listener, at + ours.size()))
        config.replace(at, listener.size(), ours);
    // Fills in the placeholders that stand without the address; 10 is the length of "@SIP_PORT@".
    for (auto at = config.find("@SIP_PORT@"); at != std::string::npos; at = config.find("@SIP_PORT@", at))
        config.replace(at, 10, std::to_string(sip_port));
    auto written = dir->write_file("kamailio.cfg", config);
    if (!written) return std::unexpected(written.error());
    auto process = PeerProcess::spawn(PeerCommand{
        .name = "kamailio",
        .argv = {"kamailio", "-f", written->string(), "-DD", "-E", "-Y", dir->path().string(), "-m", "32", "-M", "4"},
        .work_dir = dir->path(),
        .log_file = dir->file("kamailio.log"),
        .env = {},
    });
    if (!process) return std::unexpected(process.error());
    // It answers nothing without a registered user, so a TCP accept tells it is up.
    auto ready = process->wait_until([&] { return tcp_accepts(address, sip_port); }, 15000ms, "accepting TCP");
    if (!ready) return std::unexpected(ready.error());
    // Describes the instance for accessors such as domain(); no script is generated from it. The
    // empty TLS paths and port 0 match tls = false.
    KamailioOptions options{.domain = address, .users = {}, .tls = false, .proxy = true};
    return Kamailio(std::move(*dir), std::move(*process), std::move(options), TlsFiles{}, sip_port, 0);
}

// Runs one kamcmd process for each call and waits up to five seconds for it to exit. Its log is
// kept apart from kamailio.log, so the result holds only this command's output.
std::expected<std::string, std::string> Kamailio::kamcmd(
    const std::vector<std::string>& args) const {
    PeerCommand command{
        .name = "kamcmd",
        .argv = {"kamcmd", "-s", "unix:" + dir_.file("ctl.sock").string()},
        .work_dir = dir_.path(),
        .log_file = dir_.file("kamcmd.log"),
        .env = {},
    };
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    auto process = PeerProcess::spawn(std::move(command));
    if (!process) return std::unexpected(process.error());
    auto status = process->wait_exit(5000ms);
    if (!status) return std::unexpected(status.error());
    // A non-zero exit becomes an error that carries the output, so the caller sees what kamcmd
    // complained about.
    if (*status != 0) {
        return std::unexpected("kamcmd exited with " + std::to_string(*status) + ": " +
                               process->log());
    }
    return process->log();
}

}  // namespace vyn::test
