#include "documents/FileIDCodec.h"

namespace pavlune::FileIDCodec {

std::string encode(std::string_view path) {
    // Byte by byte: "_" and "/" are ASCII and never part of a longer UTF-8 sequence, so every
    // one of them is escaped, even one followed by a combining mark.
    std::string identifier;
    identifier.reserve(path.size());
    for (const char c : path) {
        if (c == '_') {
            identifier += "_5F";
        } else if (c == '/') {
            identifier += "_2F";
        } else {
            identifier += c;
        }
    }
    return identifier;
}

bool isSafeRelativePath(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    if (path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view component = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (component.empty() || component == "." || component == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

}  // namespace pavlune::FileIDCodec
