#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IPPAttribute.h"
#include "IPPOperation.h"

namespace pavlune {

// The printer's self-description as Get-Printer-Attributes returns it: one colour PDF printer
// with A4 and US Letter paper, no finishing, one-sided output and one resolution. Only the live
// values passed to all() change at run time. No instances; the fixed lists are built once, on
// first use, and never change, so every function may run on any thread.
class PrinterAttributes {
public:
    PrinterAttributes() = delete;

    // A paper size as IPP measures media: hundredths of a millimetre.
    struct MediaSize {
        std::string_view name;  // the IPP media keyword
        std::int32_t xDimension;
        std::int32_t yDimension;
    };

    static constexpr std::size_t attributeCount = 62;

    // A4 first (the default), then US Letter.
    static const std::vector<MediaSize>& media();
    // The nine operations this printer answers, in the order it reports them.
    static const std::vector<IPPOperation>& supportedOperations();
    // The formats it advertises. Print-Job also takes "application/octet-stream"; see the service.
    static const std::vector<std::string_view>& documentFormats();

    // The 62 printer description attributes, in the order clients get them. A new list each call.
    // `multipleOperationTimeOut` is how many seconds a job waits for its document.
    static std::vector<IPPAttribute> all(const std::string& printerURI, const std::string& uuid, std::int32_t upTime,
                                         std::int32_t queuedJobCount, bool accepting,
                                         std::int32_t multipleOperationTimeOut);

    // The attributes of `attributes` that "requested-attributes" selects, in the list's order:
    // everything for no names, an empty list, or any of the group names "all",
    // "printer-description" and "job-template"; otherwise those named exactly (unknown names and
    // duplicates do no harm).
    static std::vector<IPPAttribute> filter(const std::vector<IPPAttribute>& attributes,
                                            const std::optional<std::vector<std::string>>& requested);

private:
    // The members of one "media-col" collection: the size and the four margins.
    static std::vector<IPPAttribute> mediaCol(const MediaSize& size);
};

}  // namespace pavlune
