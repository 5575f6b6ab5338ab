#include "MessageCatalog.h"

#include <cstdint>
#include <fstream>
#include <system_error>

namespace pavlune {

namespace {

constexpr std::uint32_t moMagic = 0x950412de;
constexpr std::uint32_t moMagicSwapped = 0xde120495;
constexpr std::size_t headerSize = 28;
// Catalogs are a few hundred kilobytes at most; anything far larger is not one of ours.
constexpr std::uintmax_t maximumFileSize = 64u * 1024 * 1024;

class Reader {
public:
    Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    // The 32-bit word at offset; the caller has checked that it lies inside the data.
    std::uint32_t word(std::uint64_t offset) const {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + offset);
        if (bigEndian_) {
            return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        }
        return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    }

    // The string described by the (length, offset) pair at descriptor; absent when out of bounds.
    std::optional<std::string_view> string(std::uint64_t descriptor) const {
        const std::uint64_t length = word(descriptor);
        const std::uint64_t offset = word(descriptor + 4);
        if (offset > bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
        return bytes_.substr(offset, length);
    }

    std::size_t size() const { return bytes_.size(); }

private:
    std::string_view bytes_;
    bool bigEndian_;
};

// The first of several NUL-separated forms: the singular of a plural entry.
std::string_view firstForm(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

MessageCatalog MessageCatalog::parse(std::string_view bytes) {
    if (bytes.size() < headerSize) return {};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t magic = std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    if (magic != moMagic && magic != moMagicSwapped) return {};
    const Reader reader(bytes, magic == moMagicSwapped);

    // Major revisions 0 and 1 share the tables read here; later ones are unknown.
    if ((reader.word(4) >> 16) > 1) return {};
    const std::uint64_t count = reader.word(8);
    const std::uint64_t originals = reader.word(12);
    const std::uint64_t translations = reader.word(16);
    const std::uint64_t tableSize = count * 8;
    if (originals > bytes.size() || tableSize > bytes.size() - originals) return {};
    if (translations > bytes.size() || tableSize > bytes.size() - translations) return {};

    MessageCatalog catalog;
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto original = reader.string(originals + i * 8);
        const auto translation = reader.string(translations + i * 8);
        // One bad descriptor means the whole file cannot be trusted.
        if (!original || !translation) return {};
        const std::string_view key = firstForm(*original);
        const std::string_view text = firstForm(*translation);
        // The empty key is the catalog's header entry; an empty translation is no translation.
        if (key.empty() || text.empty()) continue;
        catalog.entries_.emplace(std::string(key), std::string(text));
        if (original->size() == key.size()) continue;
        std::vector<std::string> forms;
        for (std::string_view rest = *translation;; rest.remove_prefix(forms.back().size() + 1)) {
            forms.emplace_back(firstForm(rest));
            if (forms.back().size() == rest.size()) break;
        }
        catalog.plurals_.emplace(std::string(key), std::move(forms));
    }
    return catalog;
}

MessageCatalog MessageCatalog::load(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {};
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    if (error || size > maximumFileSize) return {};
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return {};
    std::string bytes(static_cast<std::size_t>(size), '\0');
    stream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A file that changed size while being read is taken only as far as it was read.
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return parse(bytes);
}

std::optional<std::string_view> MessageCatalog::find(std::string_view key) const {
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string_view> MessageCatalog::findPlural(std::string_view key, std::size_t form) const {
    const auto it = plurals_.find(key);
    if (it == plurals_.end() || form >= it->second.size() || it->second[form].empty()) return std::nullopt;
    return it->second[form];
}

}  // namespace pavlune
