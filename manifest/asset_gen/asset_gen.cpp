// Turns the front end's build output into the embedded asset table: every file under
// the output folder, Brotli-compressed, keyed by its path from that folder; one
// SHA-256 hash per script module; and the bridge script the host injects into its
// own pages. Writes one C++ source file. With `--table=<name>` first it writes only a
// table under that function name: a second build of the page beside the shipped one.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& plain) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(plain.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               plain.data(), &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string script_hash(const std::vector<std::uint8_t>& plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(plain.data(), plain.size(), digest);
    unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64)) + "'";
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << static_cast<unsigned>(bytes[i]) << ',';
        if (i % 24 == 23) out << '\n';
    }
}

std::string cpp_string(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n\"\n\"";
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::string table_name;
    if (args.size() > 1 && args[1].starts_with("--table=")) {
        table_name = args[1].substr(8);
        args.erase(args.begin() + 1);
    }
    const bool table_only = !table_name.empty();
    if (args.size() < (table_only ? 3u : 4u)) {
        std::fprintf(stderr,
                     "usage: %s <dist folder> <bridge script> <output .cpp> [page script...]\n"
                     "       %s --table=<function> <dist folder> <output .cpp>\n",
                     argv[0], argv[0]);
        return 2;
    }
    const fs::path dist = args[1];
    const fs::path output = table_only ? args[2] : args[3];
    try {
        std::vector<std::string> keys;
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), dist).generic_string());
        }
        std::ranges::sort(keys);
        if (std::ranges::find(keys, "/index.html") == keys.end()) {
            std::fprintf(stderr, "%s has no index.html\n", dist.c_str());
            return 1;
        }

        std::ostringstream out;
        out << "// Generated from the front end's build output; not checked in.\n"
               "#include <array>\n#include <cstdint>\n\n#include \"manifest/asset_table.hpp\"\n"
               "#include \"manifest/bridge_script.hpp\"\n\nnamespace vyn::manifest {\nnamespace {\n\n";
        std::vector<std::string> hashes;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const auto plain = read_bytes(dist / keys[i].substr(1));
            if (keys[i].ends_with(".js") || keys[i].ends_with(".mjs")) hashes.push_back(script_hash(plain));
            const auto packed = brotli(plain);
            out << "// " << keys[i] << ": " << plain.size() << " bytes plain\n";
            out << "constexpr std::array<std::uint8_t, " << packed.size() << "> kAsset" << i << "{\n";
            write_bytes(out, packed);
            out << "};\n\n";
        }
        std::ranges::sort(hashes);
        out << "constexpr std::array<EmbeddedAsset, " << keys.size() << "> kAssets{{\n";
        for (std::size_t i = 0; i < keys.size(); ++i) out << "    {" << cpp_string(keys[i]) << ", kAsset" << i << "},\n";
        out << "}};\n\nconstexpr std::array<std::string_view, " << hashes.size() << "> kScriptHashes{{\n";
        for (const auto& h : hashes) out << "    " << cpp_string(h) << ",\n";
        out << "}};\n\n";
        if (table_only) {
            out << "}  // namespace\n\nconst AssetTable& " << table_name
                << "() {\n    static const AssetTable table{kAssets, kScriptHashes};\n    return table;\n}\n\n"
                   "}  // namespace vyn::manifest\n";
        } else {
            // The bridge first: the page scripts after it use the bridge it installs.
            std::string page_script;
            for (std::size_t i = 2; i < args.size(); ++i) {
                if (i == 3) continue;
                const auto text = read_bytes(args[i]);
                page_script.append(text.begin(), text.end());
                page_script += '\n';
            }
            out << "constexpr std::string_view kBridgeScript = " << cpp_string(page_script) << ";\n\n}  // namespace\n\n";
            out << "const AssetTable& embedded_assets() {\n"
                   "    static const AssetTable table{kAssets, kScriptHashes};\n    return table;\n}\n\n"
                   "std::string_view bridge_script() { return kBridgeScript; }\n\n}  // namespace vyn::manifest\n";
        }

        const fs::path temp = output.string() + ".tmp";
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << out.str();
            if (!file) throw std::runtime_error("cannot write " + temp.string());
        }
        fs::rename(temp, output);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "asset table: %s\n", e.what());
        return 1;
    }
    return 0;
}
