#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "desktop/platform/autostart/autostart.hpp"
#include "desktop/platform/scheme_handler/chosen_handler.hpp"
#include "desktop/platform/files/atomic_writer.hpp"
#include "desktop/platform/scheme_handler/scheme_handler.hpp"
#include "desktop/platform/scheme_handler/user_data_folder.hpp"
#include "manifest/app_identity.hpp"

namespace vyn::desktop::platform {
namespace {


std::expected<std::filesystem::path, std::string> applications_folder() {
    auto data = user_data_folder();
    if (!data) return std::unexpected(data.error());
    return *data / "applications";
}

class XdgSchemeHandler final : public SchemeHandler {
  public:
    std::expected<bool, std::string> install_entry(const std::filesystem::path& executable) override {
        auto folder = applications_folder();
        if (!folder) return std::unexpected(folder.error());
        const auto path = *folder / desktop_entry_file_name();
        const auto text = scheme_handler_entry_text(executable);
        {
            std::ifstream in(path, std::ios::binary);
            if (in && std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) == text) {
                return false;
            }
        }
        std::error_code ec;
        std::filesystem::create_directories(*folder, ec);
        if (ec) return std::unexpected(fmt::format("cannot create {}: {}", folder->string(), ec.message()));
        FileWriteLock lock(path);
        if (auto written = write_file_atomically(path, text); !written) {
            return std::unexpected(fmt::format("cannot write {}: {}", path.string(), written.error().system_text));
        }
        return true;
    }

    std::expected<void, std::string> claim_defaults() override {
        auto folder = applications_folder();
        if (!folder) return std::unexpected(folder.error());
        const auto path = (*folder / desktop_entry_file_name()).string();
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
        if (info == nullptr) return std::unexpected(fmt::format("cannot load {}", path));
        std::string failures;
        for (const char* scheme : {"tovra", "tel", "sip", "sips"}) {
            const std::string type = std::string("x-scheme-handler/") + scheme;
            if (std::string_view(scheme) != "tovra") {
                // Another phone the user (or the system's defaults) chose keeps its links; one
                // that is only installed does not.
                if (const auto chosen = chosen_handler(type); chosen && *chosen != desktop_entry_file_name()) continue;
            }
            GError* error = nullptr;
            if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
                failures += fmt::format("{}{}: {}", failures.empty() ? "" : "; ", type, error ? error->message : "");
                g_clear_error(&error);
            }
        }
        g_object_unref(info);
        if (!failures.empty()) return std::unexpected(failures);
        return {};
    }

};

}  // namespace

std::string scheme_handler_entry_text(const std::filesystem::path& executable) {
    return fmt::format(
        "[Desktop Entry]\nType=Application\nName={0}\nExec={1} %u\nIcon={2}\n"
        "Terminal=false\nCategories=Network;Telephony;\n"
        "MimeType=x-scheme-handler/tel;x-scheme-handler/sip;x-scheme-handler/sips;x-scheme-handler/tovra;\n"
        "StartupWMClass={2}\nNoDisplay=false\n",
        manifest::kProductName, desktop_exec_argument(executable.string()), manifest::kAppIdentifier);
}

std::unique_ptr<SchemeHandler> make_xdg_scheme_handler() { return std::make_unique<XdgSchemeHandler>(); }

}  // namespace vyn::desktop::platform
