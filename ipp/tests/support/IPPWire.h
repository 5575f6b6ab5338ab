#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Small builders of IPP wire bytes for tests, and access to the seed corpus.
namespace pavlune::wire {

using Bytes = std::vector<std::uint8_t>;

inline Bytes operator+(Bytes left, const Bytes& right) {
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

inline Bytes text(std::string_view text) { return Bytes(text.begin(), text.end()); }

inline Bytes number16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

inline Bytes number32(std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    return number16(static_cast<std::uint16_t>(bits >> 16)) + number16(static_cast<std::uint16_t>(bits));
}

// Version 2.0, the code and the request id.
inline Bytes header(std::uint16_t code = 0x000B, std::int32_t requestID = 1) {
    return Bytes{2, 0} + number16(code) + number32(requestID);
}

// One value entry: tag, 2-byte name length, name, 2-byte value length, value.
inline Bytes entry(std::uint8_t tag, std::string_view name, const Bytes& value) {
    return Bytes{tag} + number16(static_cast<std::uint16_t>(name.size())) + text(name) +
           number16(static_cast<std::uint16_t>(value.size())) + value;
}

inline std::filesystem::path corpusDirectory(std::string_view target) {
    const char* source = std::getenv("PAVLUNE_TEST_SOURCE_DIR");
    if (source == nullptr) throw std::runtime_error("PAVLUNE_TEST_SOURCE_DIR is not set");
    return std::filesystem::path(source) / "ipp" / "fuzz" / "corpus" / target;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
}

inline Bytes readBytes(const std::filesystem::path& path) { return text(readFile(path)); }

}  // namespace pavlune::wire
