#pragma once

#include <string>
#include <string_view>

#include "core/runtime/env.hpp"

namespace vyn::desktop::guard {

struct EditionDialogTexts {
    std::string title;
    std::string body;
    bool operator==(const EditionDialogTexts&) const = default;
};

// The user's locale name: the first non-empty of LC_ALL, LC_MESSAGES and LANG.
std::string user_locale_name(const runtime::Env& env);

// "pt-BR" for a name whose part before the first "-" or "_" is "pt" in any case,
// otherwise "en".
std::string_view catalogue_key(std::string_view locale_name);

// The dialog's texts in the locale's language, "{app}" replaced by the product name.
// The catalogue is parsed on every call.
EditionDialogTexts edition_dialog_texts(std::string_view locale_name, std::string_view product_name);

}  // namespace vyn::desktop::guard
