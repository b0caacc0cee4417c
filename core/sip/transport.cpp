#include "core/sip/transport.hpp"

#include <algorithm>

#include "core/runtime/ascii_text.hpp"

namespace vyn::sip {

const SocketAddress& SipTransport::peer_addr() const {
    return std::visit([](const auto& t) -> const SocketAddress& { return t.peer_addr; }, variant);
}

const SocketAddress& SipTransport::local_addr() const {
    return std::visit([](const auto& t) -> const SocketAddress& { return t.local_addr; }, variant);
}

bool SipTransport::connection_lost() const {
    const auto* s = stream();
    return s != nullptr && s->connection->connection_lost.load();
}

std::string_view top_via_branch(std::string_view message) {
    std::size_t at = message.find("\r\n");
    while (at != std::string_view::npos && at + 2 < message.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = std::min(message.find("\r\n", start), message.size());
        const auto line = message.substr(start, end - start);
        if (line.empty()) break;  // the end of the headers
        const auto colon = line.find(':');
        auto name = line.substr(0, colon);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (colon != std::string_view::npos && (runtime::ascii_iequals(name, "via") || runtime::ascii_iequals(name, "v"))) {
            const auto value = line.substr(colon + 1);
            for (std::size_t i = 0; i + 7 <= value.size(); ++i) {
                if (value[i] != ';' && value[i] != ' ' && value[i] != '\t') continue;
                std::size_t p = i + 1;
                while (p < value.size() && (value[p] == ' ' || value[p] == '\t')) ++p;
                if (p + 7 > value.size() || !runtime::ascii_iequals(value.substr(p, 7), "branch=")) continue;
                const auto begin = p + 7;
                const auto stop = value.find_first_of(";, \t", begin);
                return value.substr(begin, stop == std::string_view::npos ? std::string_view::npos : stop - begin);
            }
            return {};
        }
        at = end == message.size() ? std::string_view::npos : end;
    }
    return {};
}

void NextHopSources::add(const asio::ip::address& address, std::string_view request) {
    constexpr std::size_t kKept = 64;
    const auto branch = top_via_branch(request);
    if (branch.empty()) return;
    std::lock_guard guard(lock_);
    std::erase_if(sent_, [&](const Sent& s) { return s.address == address && s.branch == branch; });
    sent_.push_back({address, std::string(branch)});
    if (sent_.size() > kKept) sent_.erase(sent_.begin());
}

bool NextHopSources::answers(const asio::ip::address& address, std::string_view message) const {
    if (!message.starts_with("SIP/2.0 ")) return false;
    const auto branch = top_via_branch(message);
    if (branch.empty()) return false;
    std::lock_guard guard(lock_);
    return std::ranges::any_of(sent_, [&](const Sent& s) { return s.address == address && s.branch == branch; });
}

SipTransport clone_sip_transport(const SipTransport& transport, const SocketAddress& source) {
    if (const auto* d = transport.datagram()) {
        auto copy = *d;
        copy.receive_state = std::make_shared<ReceiveStateCell>();
        copy.receive_state->state.last_source = source;
        return SipTransport{std::move(copy)};
    }
    return transport;
}

}  // namespace vyn::sip
