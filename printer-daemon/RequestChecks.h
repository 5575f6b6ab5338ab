#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IPPMessage.h"
#include "IPPStatus.h"

// The printer's checks of an IPP request before it acts on it, and its reading of
// "requested-attributes". Each reads only the operation attributes group and keeps no state.
namespace pavlune::RequestChecks {

// The formats Print-Job, Validate-Job and Send-Document take (compared exactly): the two the
// printer advertises and "application/octet-stream", which clients send for data of no named type.
inline constexpr std::string_view acceptedDocumentFormats[] = {"application/pdf", "application/vnd.cups-pdf",
                                                               "application/octet-stream"};

// IPP major versions 1 and 2.
bool isSupportedVersion(const IPPMessage& request) noexcept;

// The status a malformed request is refused with, or none: a positive request id; exactly one
// operation group, coming first and opening with "attributes-charset" and then
// "attributes-natural-language"; a charset of "utf-8" or "us-ascii" in any case (else
// client-error-charset-not-supported); and a "printer-uri" or "job-uri" as text.
std::optional<IPPStatus> validateRequest(const IPPMessage& request);

// client-error-document-format-not-supported for a "document-format" not among the accepted
// ones; none when it is absent.
std::optional<IPPStatus> checkDocumentFormat(const IPPMessage& request);

// clientErrorCompressionNotSupported for a "compression" other than "none": the printer cannot undo one,
// and compressed bytes must never be spooled as the document.
std::optional<IPPStatus> checkCompression(const IPPMessage& request);

// The text values of "requested-attributes" in order, other values skipped; none when absent.
std::optional<std::vector<std::string>> requestedAttributes(const IPPMessage& request);

}  // namespace pavlune::RequestChecks
