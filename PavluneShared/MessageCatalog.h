#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune {

// The translations of one compiled GNU message catalog (.mo), read by our own bounds-checked
// parser. A file that is missing, unreadable or damaged in any way reads as an empty catalog.
class MessageCatalog {
public:
    MessageCatalog() = default;

    static MessageCatalog load(const std::filesystem::path& file);
    static MessageCatalog parse(std::string_view bytes);

    // The translation of a source text; absent when the catalog has none (or an empty one). For
    // an entry with plural forms, its first form.
    std::optional<std::string_view> find(std::string_view key) const;
    // The plural form `form` (counted from 0) of an entry with plural forms; absent when the
    // entry has none or that form is empty.
    std::optional<std::string_view> findPlural(std::string_view key, std::size_t form) const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, std::string, std::less<>> entries_;
    std::map<std::string, std::vector<std::string>, std::less<>> plurals_;
};

}  // namespace pavlune
