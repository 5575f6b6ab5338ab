/*
 * Draws bytes from the kernel and writes them as hexadecimal or UUID text. Both text functions go
 * through secureRandomBytes, so its exception reaches their callers as well.
 */
#include "SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

#include "Error.h"

namespace pavlune {

std::vector<unsigned char> secureRandomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t filled = 0;
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // after those already filled. A count of zero makes no call.
    while (filled < count) {
        const ssize_t n = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw SystemError(errno, "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string secureRandomHex(std::size_t count) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : secureRandomBytes(count)) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

std::string randomUUID() {
    std::vector<unsigned char> bytes = secureRandomBytes(16);
    // The masks keep the random low bits: 0xA7 becomes 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes land at text positions 8, 13, 18 and 23, where isLowercaseUUID expects them.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace pavlune
