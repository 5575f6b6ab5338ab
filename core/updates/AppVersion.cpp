#include "updates/AppVersion.h"

#include <algorithm>
#include <cstddef>

#include "TrimBlanks.h"
#include "WholeNumber.h"

namespace pavlune {

std::optional<AppVersion> AppVersion::parse(std::string_view text) {
    text = trimSpacesAndTabs(text);
    AppVersion version;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::optional<std::int64_t> value = parseWholeNumber(text.substr(0, dot));
        if (!value || *value < 0) return std::nullopt;
        version.components.push_back(*value);
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

std::string AppVersion::description() const {
    std::string text;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) text += '.';
        text += std::to_string(components[i]);
    }
    return text;
}

bool AppVersion::isSupported(std::string_view current, std::optional<std::string_view> minimum) {
    if (!minimum) return true;
    const std::optional<AppVersion> required = parse(*minimum);
    const std::optional<AppVersion> running = parse(current);
    if (!required || !running) return true;
    return *running >= *required;
}

std::strong_ordering AppVersion::operator<=>(const AppVersion& other) const {
    const std::size_t count = std::max(components.size(), other.components.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t mine = i < components.size() ? components[i] : 0;
        const std::int64_t theirs = i < other.components.size() ? other.components[i] : 0;
        if (mine != theirs) return mine <=> theirs;
    }
    return std::strong_ordering::equal;
}

}  // namespace pavlune
