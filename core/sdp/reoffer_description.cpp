#include "core/sdp/reoffer_description.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "core/sdp/crypto_attribute.hpp"
#include "core/sdp/sdp_direction.hpp"
#include "core/sdp/sdp_lines.hpp"
#include "core/sdp/sdp_version.hpp"

namespace vyn::sdp {

namespace {

constexpr std::string_view kCrlf = "\r\n";

std::vector<std::string> split_crlf(std::string_view text) {
    std::vector<std::string> pieces;
    while (true) {
        const auto at = text.find(kCrlf);
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + kCrlf.size());
    }
}

std::string join_crlf(const std::vector<std::string>& pieces) {
    std::string text;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i != 0) {
            text += kCrlf;
        }
        text += pieces[i];
    }
    return text;
}

void drop_crypto_lines(std::vector<std::string>& pieces) {
    std::erase_if(pieces, [](const std::string& piece) { return piece.starts_with("a=crypto:"); });
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string renew_key(const LocalDescription& current, account::SrtpKeyingMaterial& key) {
    auto pieces = split_crlf(current.sdp_text);
    drop_crypto_lines(pieces);
    auto line = format_crypto_attribute({kOfferCryptoTag, key.suite, sdes_key_params(key), {}});
    while (line.ends_with('\r') || line.ends_with('\n')) {
        line.pop_back();
    }
    auto at = std::find_if(pieces.begin(), pieces.end(),
                           [](const std::string& piece) { return piece.starts_with("m=audio"); });
    if (at != pieces.end()) {
        pieces.insert(at + 1, std::move(line));
    } else {
        // Keep the closing line end: the line goes before the empty piece it leaves.
        const auto end = !pieces.empty() && pieces.back().empty() ? pieces.end() - 1 : pieces.end();
        pieces.insert(end, std::move(line));
    }
    return join_crlf(pieces);
}

std::string join_tokens(const std::vector<std::string_view>& tokens, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < tokens.size(); ++i) {
        out += ' ';
        out += tokens[i];
    }
    return out;
}

std::string move_to_address(std::string_view text, std::string_view address, std::uint16_t port) {
    auto pieces = split_crlf(text);
    for (auto& piece : pieces) {
        if (piece.size() < 2) {
            continue;
        }
        if (piece.starts_with("c=")) {
            piece = "c=IN IP4 " + std::string(address);
        } else if (piece.starts_with("o=")) {
            const auto tokens = split_tokens(piece);
            std::string origin(tokens.at(0));
            origin += ' ';
            origin += tokens.size() > 1 ? tokens[1] : "1";
            origin += ' ';
            origin += tokens.size() > 2 ? tokens[2] : "1";
            origin += " IN IP4 ";
            origin += address;
            piece = std::move(origin);
        } else if (piece.starts_with("m=audio ")) {
            const auto tokens = split_tokens(piece);
            piece = std::string(tokens.at(0)) + ' ' + std::to_string(port) + join_tokens(tokens, 2);
        } else if (piece.starts_with("a=rtcp:")) {
            // RTCP moves with the RTP socket it arrives on.
            piece = "a=rtcp:" + std::to_string(port);
        }
    }
    return join_crlf(pieces);
}

}  // namespace

LocalDescription reoffer_description(const ReofferSource& source, std::optional<std::string_view> direction) {
    using account::MediaSecurityMode;
    const auto& current = source.current;
    LocalDescription next = current;

    if (source.mode != MediaSecurityMode::cleartext_only) {
        if (source.srtp_installed) {
            auto key = generate_sdes_keying();
            next.sdp_text = renew_key(current, key);
            next.sdes_keying = std::move(key);
        } else {
            // SDES was offered but the call runs in clear: offer what runs.
            auto pieces = split_crlf(current.sdp_text);
            drop_crypto_lines(pieces);
            next.sdp_text = join_crlf(pieces);
            replace_all(next.sdp_text, "RTP/SAVP", "RTP/AVP");
            next.sdes_keying.reset();
        }
    }

    if (source.local_address != next.local_address || source.local_rtp_port != next.local_rtp_port) {
        next.sdp_text = move_to_address(next.sdp_text, source.local_address, source.local_rtp_port);
        next.local_address = std::string(source.local_address);
        next.local_rtp_port = source.local_rtp_port;
    }

    if (direction) {
        next.sdp_text = rewrite_sdp_direction(next.sdp_text, *direction);
    }
    next.sdp_text = stamp_sdp_version(current.sdp_text, std::move(next.sdp_text));
    return next;
}

}  // namespace vyn::sdp
