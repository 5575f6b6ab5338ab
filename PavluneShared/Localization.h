#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "AppLanguage.h"

namespace pavlune {

// The localised text for a Japanese source text in the current language's catalog; the key
// itself when the catalog has no entry.
std::string L(std::string_view key);

// The same, filled with text arguments: "%@" takes the next argument, "%n$@" the n-th, "%%" is a
// percent sign. A placeholder without an argument is left out; no placeholder reads past the
// arguments given.
std::string L(std::string_view key, std::initializer_list<std::string_view> arguments);

// The same for a text about `count` things: the catalog's plural form for that count ("1 item",
// "2 items"); the key's own text where the catalog has no plural entry.
std::string L(std::string_view key, std::int64_t count, std::initializer_list<std::string_view> arguments);

namespace Localization {
// The lookup for an explicit language (L uses AppLanguage::current()). Each language's catalog
// is read once per process, on its first lookup.
std::string lookup(std::string_view key, AppLanguage language);
std::string lookup(std::string_view key, std::int64_t count, AppLanguage language);
// Which plural form of a catalog a count takes: the rule each catalog's Plural-Forms header
// states for its language.
std::size_t pluralForm(AppLanguage language, std::int64_t count);
// The compiled catalog a language is read from: "<dir>/<raw value>.mo" where dir is
// PAVLUNE_LOCALE_DIR when set (for tests and development), else the installed folder when the
// file is there, else the build tree's.
std::filesystem::path catalogFile(AppLanguage language);
// The substitution L uses, on its own.
std::string format(std::string_view format, const std::vector<std::string_view>& arguments);
}  // namespace Localization

}  // namespace pavlune
