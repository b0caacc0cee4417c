#include "desktop/windows_flavour_guard/edition_catalogue.hpp"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "core/json/reader.hpp"

namespace vyn::desktop::guard {
namespace {

struct CatalogueEntry {
    std::string title;
    std::string body;
};

inline auto json_describe(json::tag_t<CatalogueEntry>) {
    return json::record<CatalogueEntry>("CatalogueEntry", json::required("title", &CatalogueEntry::title),
                                        json::required("body", &CatalogueEntry::body));
}

struct Catalogue {
    CatalogueEntry en;
    CatalogueEntry pt_br;
};

inline auto json_describe(json::tag_t<Catalogue>) {
    return json::record<Catalogue>("Catalogue", json::required("en", &Catalogue::en),
                                   json::required("pt-BR", &Catalogue::pt_br));
}

constexpr std::string_view kCatalogue = R"json({
  "en": {
    "title": "{app} — choose an edition",
    "body": "Another installation of {app} is already open. The Microsoft Store and direct-install editions cannot run at the same time in this Windows session.\n\nTo switch editions, quit the open edition from its tray menu, then open the edition you want. Your existing profiles are kept. To set up the other edition, use a new company invitation. If you followed a calling link, open it again after switching."
  },
  "pt-BR": {
    "title": "{app} — escolha uma edição",
    "body": "Outra instalação de {app} já está aberta. As edições Microsoft Store e instalação direta não podem funcionar ao mesmo tempo na mesma sessão do Windows.\n\nPara trocar de edição, encerre a edição aberta pelo menu do ícone na bandeja e abra a edição desejada. Seus perfis atuais são preservados. Para vincular a outra edição, use um novo convite da empresa. Se você abriu um link de chamada, abra-o novamente após trocar de edição."
  }
})json";

std::string replace_app(std::string text, std::string_view product) {
    constexpr std::string_view placeholder = "{app}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + product.size())) {
        text.replace(at, placeholder.size(), product);
    }
    return text;
}

}  // namespace

std::string user_locale_name(const runtime::Env& env) {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env.get(name); value && !value->empty()) return *value;
    }
    return {};
}

std::string_view catalogue_key(std::string_view locale_name) {
    const auto cut = locale_name.find_first_of("-_");
    const auto language = locale_name.substr(0, cut);
    if (language.size() == 2 && (language[0] == 'p' || language[0] == 'P') && (language[1] == 't' || language[1] == 'T')) {
        return "pt-BR";
    }
    return "en";
}

EditionDialogTexts edition_dialog_texts(std::string_view locale_name, std::string_view product_name) {
    auto catalogue = json::read<Catalogue>(kCatalogue);
    if (!catalogue) {
        // The catalogue is part of the program: not parsing is a build defect.
        std::fprintf(stderr, "native launch catalogue: %s\n", catalogue.error().message().c_str());
        std::abort();
    }
    const auto& entry = catalogue_key(locale_name) == "pt-BR" ? catalogue->pt_br : catalogue->en;
    return {replace_app(entry.title, product_name), replace_app(entry.body, product_name)};
}

}  // namespace vyn::desktop::guard
