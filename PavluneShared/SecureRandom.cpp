#include "SecureRandom.h"

#include <cerrno>
#include <sys/random.h>

#include "Error.h"

namespace pavlune {

std::vector<unsigned char> secureRandomBytes(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t filled = 0;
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

}  // namespace pavlune
