#pragma once

// The application's localised texts as Qt strings.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Localization.h"

namespace pavlune {

inline QString qs(const std::string& text) { return QString::fromStdString(text); }
// The localised text of `key`, with its arguments put in.
inline QString lt(std::string_view key) { return qs(L(key)); }
inline QString lt(std::string_view key, std::initializer_list<std::string_view> arguments) {
    return qs(L(key, arguments));
}
// The same in the plural form for `count`.
inline QString lt(std::string_view key, std::int64_t count, std::initializer_list<std::string_view> arguments) {
    return qs(L(key, count, arguments));
}

}  // namespace pavlune
