#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// all() encoded once (IPPEncoder::appendAttribute), for answers that copy the bytes rather than
// build and encode the 62 attributes each time: only the up time and the queued job count,
// which change while the printer runs, are encoded per answer. Read-only once made, so any
// thread may use it.
class EncodedPrinterAttributes {
public:
    EncodedPrinterAttributes(const std::string& printerURI, const std::string& uuid, bool accepting,
                             std::int32_t multipleOperationTimeOut);
    EncodedPrinterAttributes(const EncodedPrinterAttributes&) = delete;
    EncodedPrinterAttributes& operator=(const EncodedPrinterAttributes&) = delete;

    // Appends, encoded, what filter() selects from all() with these live values, in the same
    // order. `requested` is the request's "requested-attributes" (null when it has none); its
    // text values are the names, as RequestChecks::requestedAttributes() reads them.
    void append(std::vector<std::uint8_t>& out, const IPPAttribute* requested, std::int32_t upTime,
                std::int32_t queuedJobCount) const;

private:
    enum class Live { none, upTime, queuedJobCount };
    struct Entry {
        std::string name;
        Live live = Live::none;
        std::vector<std::uint8_t> bytes;
    };

    void appendEntry(std::vector<std::uint8_t>& out, const Entry& entry, std::int32_t upTime,
                     std::int32_t queuedJobCount) const;

    std::vector<Entry> entries_;
    std::vector<std::pair<std::string_view, std::size_t>> byName_;  // names into entries_, sorted
    std::size_t encodedBytes_ = 0;  // all of them
};

}  // namespace pavlune
