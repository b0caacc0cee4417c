#pragma once

// The shape of a command's JSON arguments as the page must send them, built from the
// same declarations the argument reader reads. The page's command types are generated
// from it, so the page cannot name an argument the reader does not take.
//
// A shape is a JSON object with a "kind": "string", "boolean", "number", "any",
// "optional" (with "of"), "list" (with "of"), "map" (string keys, with "of"),
// "enumeration" (with "words") or "record" (with "name" and "fields", each field a
// "key", a "presence" — "required", "optional" or "defaulted" — and a "type").

#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "core/json/detail/kinds.hpp"
#include "core/json/record.hpp"

namespace vyn::desktop::commands {

using Shape = nlohmann::ordered_json;

template <class T>
Shape shape_of();

namespace detail {

inline std::string presence_word(json::Presence presence) {
    switch (presence) {
        case json::Presence::required: return "required";
        case json::Presence::optional: return "optional";
        case json::Presence::defaulted: break;
    }
    return "defaulted";
}

template <class T>
Shape record_shape() {
    const auto& table = json::table_of<T>();
    Shape fields = Shape::array();
    table.fields.each([&](const auto& field) {
        using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
        fields.push_back({{"key", field.key}, {"presence", presence_word(field.presence)}, {"type", shape_of<Member>()}});
    });
    return {{"kind", "record"}, {"name", table.name}, {"fields", std::move(fields)}};
}

}  // namespace detail

template <class T>
Shape shape_of() {
    if constexpr (json::is_optional_v<T>) {
        return {{"kind", "optional"}, {"of", shape_of<typename T::value_type>()}};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {{"kind", "boolean"}};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {{"kind", "string"}};
    } else if constexpr (json::detail::Integer<T> || std::is_floating_point_v<T>) {
        return {{"kind", "number"}};
    } else if constexpr (json::detail::is_vector<T>::value) {
        return {{"kind", "list"}, {"of", shape_of<typename T::value_type>()}};
    } else if constexpr (json::detail::is_string_map<T>::value) {
        return {{"kind", "map"}, {"of", shape_of<typename T::mapped_type>()}};
    } else if constexpr (std::is_same_v<T, nlohmann::json>) {
        return {{"kind", "any"}};
    } else if constexpr (json::Record<T>) {
        return detail::record_shape<T>();
    } else if constexpr (json::Enumeration<T>) {
        Shape words = Shape::array();
        for (const auto& entry : json::table_of<T>().words) words.push_back(entry.first);
        return {{"kind", "enumeration"}, {"words", std::move(words)}};
    } else if constexpr (std::is_empty_v<T>) {
        // An argument type without a declaration reads nothing (NoArgs).
        return {{"kind", "record"}, {"name", ""}, {"fields", Shape::array()}};
    } else {
        static_assert(sizeof(T) == 0, "an argument type the page's command types cannot express");
    }
}

}  // namespace vyn::desktop::commands
