#pragma once

#include <cstdint>
#include <optional>

namespace pavlune {

// The status codes this printer answers with (RFC 8011 section 4.1.6).
enum class IPPStatus : std::uint16_t {
    successfulOk = 0x0000,
    successfulOkIgnoredOrSubstitutedAttributes = 0x0001,
    clientErrorBadRequest = 0x0400,
    clientErrorForbidden = 0x0401,
    clientErrorNotAuthenticated = 0x0402,
    clientErrorNotPossible = 0x0404,
    clientErrorNotFound = 0x0406,
    clientErrorRequestValueTooLong = 0x0409,
    clientErrorDocumentFormatNotSupported = 0x040A,
    clientErrorAttributesOrValuesNotSupported = 0x040B,
    clientErrorCharsetNotSupported = 0x040D,
    clientErrorCompressionNotSupported = 0x040F,
    serverErrorInternalError = 0x0500,
    serverErrorOperationNotSupported = 0x0501,
    serverErrorVersionNotSupported = 0x0503,
    // The printer cannot take the job now (its spool is full, say); the client keeps it and
    // sends it again.
    serverErrorTemporaryError = 0x0505,
    serverErrorBusy = 0x0507,
};

constexpr std::uint16_t rawValue(IPPStatus status) noexcept { return static_cast<std::uint16_t>(status); }

// None for every status code not listed above.
constexpr std::optional<IPPStatus> ippStatusFromRaw(std::uint16_t raw) noexcept {
    switch (raw) {
    case 0x0000:
    case 0x0001:
    case 0x0400:
    case 0x0401:
    case 0x0402:
    case 0x0404:
    case 0x0406:
    case 0x0409:
    case 0x040A:
    case 0x040B:
    case 0x040D:
    case 0x040F:
    case 0x0500:
    case 0x0501:
    case 0x0503:
    case 0x0505:
    case 0x0507:
        return static_cast<IPPStatus>(raw);
    default:
        return std::nullopt;
    }
}

}  // namespace pavlune
