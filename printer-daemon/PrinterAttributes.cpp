/*
 * Builds the printer's attribute list once per call and answers requests for it in two ways: as
 * attribute objects picked by filter(), or as ready-made bytes picked by EncodedPrinterAttributes.
 * The constructor runs all() with zeros for the two changing values and encodes each attribute
 * into its own entry; append() then copies the chosen entries into the answer and writes the
 * current values over their last bytes. Both ways share isGroupName() and the order of all(), so
 * they select alike. A change to the list must keep attributeCount, the two live names and the
 * repeated media values in step.
 */
#include "PrinterAttributes.h"

#include <algorithm>
#include <bitset>

#include "IPPEncoder.h"
#include "IPPValue.h"
#include "PavluneConstants.h"

namespace pavlune {

namespace {

// IPP enum values of the job template attributes (RFC 8011 section 5.2).
constexpr std::int32_t qualityNormal = 4;
// Three constants share the number 3 but belong to different IPP enums, so none can stand in for
// another.
constexpr std::int32_t finishingsNone = 3;
constexpr std::int32_t orientationPortrait = 3;
constexpr std::int32_t printerStateIdle = 3;
constexpr std::int32_t resolutionDPI = 300;
// Every media collection reports a top margin of 1 and the other three margins as 0.
constexpr std::int32_t topMargin = 1;

// Passed by address to mediaCollections() for "media-size-supported", and called by mediaCol() for
// the nested "media-size", so both report the same dimensions.
std::vector<IPPAttribute> mediaSizeMembers(const PrinterAttributes::MediaSize& size) {
    return {IPPAttribute::integer("x-dimension", size.xDimension),
            IPPAttribute::integer("y-dimension", size.yDimension)};
}

// Makes one collection value per paper size, in the order of media(). The member builder is a
// plain function pointer, which lets the bare dimensions and the full mediaCol() share this loop.
std::vector<IPPValue> mediaCollections(std::vector<IPPAttribute> (*members)(const PrinterAttributes::MediaSize&)) {
    std::vector<IPPValue> values;
    for (const auto& size : PrinterAttributes::media()) values.push_back(IPPValue::collection(members(size)));
    return values;
}

IPPValue resolution() { return IPPValue::resolution(resolutionDPI, resolutionDPI, IPPValue::resolutionUnitsDPI); }

// The comparison is exact and case-sensitive. One match makes both filter() and append() return
// the whole list, so a name added here widens both.
bool isGroupName(std::string_view name) {
    return name == "all" || name == "printer-description" || name == "job-template";
}

// These must be spelled exactly as in all(): the constructor finds the two live entries by them,
// and an entry it missed would keep the encoded 0 in every answer.
constexpr std::string_view upTimeName = "printer-up-time";
constexpr std::string_view queuedJobCountName = "queued-job-count";

// A requested name as RequestChecks::requestedAttributes() reads it (IPPValue::stringValue()),
// without a copy; none for a value that is not text.
std::optional<std::string_view> requestedName(const IPPValue& value) {
    // The language part of a value with language is dropped, since only the text is compared with
    // attribute names. The returned view points into the value, so it must not outlive it.
    if (const auto* text = value.as<IPPValue::TextWithLanguage>()) return text->text;
    if (const auto* name = value.as<IPPValue::NameWithLanguage>()) return name->name;
    if (const auto* string = value.as<IPPValue::String>()) return string->text;
    return std::nullopt;
}

}  // namespace

const std::vector<PrinterAttributes::MediaSize>& PrinterAttributes::media() {
    // Dimensions are whole hundredths of a millimetre: an inch is 2540, so Letter is 8.5 x 2540 =
    // 21590 by 11 x 2540 = 27940. The list must not become empty, and its first entry is what
    // all() reports as default and ready.
    static const std::vector<MediaSize> sizes{
        {"iso_a4_210x297mm", 21000, 29700},
        {"na_letter_8.5x11in", 21590, 27940},
    };
    return sizes;
}

const std::vector<IPPOperation>& PrinterAttributes::supportedOperations() {
    static const std::vector<IPPOperation> operations{
        IPPOperation::printJob,         IPPOperation::validateJob, IPPOperation::createJob,
        IPPOperation::sendDocument,     IPPOperation::cancelJob,   IPPOperation::getJobAttributes,
        IPPOperation::getJobs,          IPPOperation::getPrinterAttributes, IPPOperation::closeJob,
    };
    return operations;
}

const std::vector<std::string_view>& PrinterAttributes::documentFormats() {
    // all() spells "application/pdf" separately for "document-format-default", so the default has
    // to stay in this list.
    static const std::vector<std::string_view> formats{"application/pdf", "application/vnd.cups-pdf"};
    return formats;
}

// The member names are repeated in "media-col-supported" and the margins in the four
// "media-...-margin-supported" attributes of all(); a new member or another margin has to be
// changed there too.
std::vector<IPPAttribute> PrinterAttributes::mediaCol(const MediaSize& size) {
    return {
        IPPAttribute::collection("media-size", mediaSizeMembers(size)),
        IPPAttribute::integer("media-bottom-margin", 0),
        IPPAttribute::integer("media-left-margin", 0),
        IPPAttribute::integer("media-right-margin", 0),
        IPPAttribute::integer("media-top-margin", topMargin),
    };
}

std::vector<IPPAttribute> PrinterAttributes::all(const std::string& printerURI, const std::string& uuid,
                                                 std::int32_t upTime, std::int32_t queuedJobCount, bool accepting,
                                                 std::int32_t multipleOperationTimeOut) {
    // The lists with several values are built first and then moved into their attributes, so they
    // are not to be read after that.
    std::vector<IPPValue> operations;
    for (IPPOperation operation : supportedOperations()) operations.push_back(IPPValue::enumValue(rawValue(operation)));

    std::vector<IPPValue> formats;
    for (std::string_view format : documentFormats()) {
        formats.push_back(IPPValue::string(IPPValueTag::mimeMediaType, std::string(format)));
    }

    std::vector<std::string> mediaNames;
    for (const auto& size : media()) mediaNames.emplace_back(size.name);

    // Calling front() on an empty list would be undefined, hence the need for at least one paper
    // size.
    const MediaSize a4 = media().front();

    std::vector<IPPAttribute> attributes;
    attributes.reserve(attributeCount);
    attributes.push_back(IPPAttribute::uri("printer-uri-supported", printerURI));
    // IPP pairs these two with "printer-uri-supported" by position: one URI, so one value in each.
    attributes.push_back(IPPAttribute::keyword("uri-authentication-supported", "basic"));
    attributes.push_back(IPPAttribute::keyword("uri-security-supported", "none"));
    attributes.push_back(
        IPPAttribute::nameWithoutLanguage("printer-name", std::string(PavluneConstants::printerQueueName)));
    attributes.push_back(IPPAttribute::text("printer-info", std::string(PavluneConstants::printerDisplayNameJapanese)));
    attributes.push_back(
        IPPAttribute::text("printer-make-and-model", std::string(PavluneConstants::printerMakeAndModel)));
    attributes.push_back(IPPAttribute::text("printer-location", ""));
    attributes.push_back(IPPAttribute::uri("printer-more-info", PavluneConstants::websiteURL()));
    // The caller passes the bare UUID; the URN prefix is added here, and passing it already
    // prefixed would double it.
    attributes.push_back(IPPAttribute::uri("printer-uuid", "urn:uuid:" + uuid));
    attributes.push_back(IPPAttribute::enumValue("printer-state", printerStateIdle));
    attributes.push_back(IPPAttribute::keyword("printer-state-reasons", "none"));
    attributes.push_back(IPPAttribute::text("printer-state-message", ""));
    attributes.push_back(IPPAttribute::boolean("printer-is-accepting-jobs", accepting));
    attributes.push_back(IPPAttribute::integer("queued-job-count", queuedJobCount));
    attributes.push_back(IPPAttribute::integer("printer-up-time", upTime));
    attributes.push_back(IPPAttribute::keyword("ipp-versions-supported", "1.1", "2.0"));
    attributes.emplace_back("operations-supported", std::move(operations));
    attributes.push_back(IPPAttribute::charset("charset-configured", "utf-8"));
    attributes.push_back(IPPAttribute::charset("charset-supported", "utf-8"));
    attributes.push_back(IPPAttribute::language("natural-language-configured", "ja"));
    // The vector is spelled out because emplace_back cannot deduce a type from a bare braced list.
    attributes.emplace_back("generated-natural-language-supported",
                            std::vector<IPPValue>{IPPValue::string(IPPValueTag::naturalLanguage, "ja"),
                                                  IPPValue::string(IPPValueTag::naturalLanguage, "en")});
    attributes.push_back(IPPAttribute::mimeType("document-format-default", "application/pdf"));
    attributes.emplace_back("document-format-supported", std::move(formats));
    attributes.push_back(IPPAttribute::keyword("pdl-override-supported", "attempted"));
    attributes.push_back(IPPAttribute::keyword("compression-supported", "none"));
    attributes.push_back(IPPAttribute::keyword("printer-kind", "document"));
    attributes.push_back(IPPAttribute::boolean("color-supported", true));
    attributes.push_back(IPPAttribute::boolean("page-ranges-supported", false));
    attributes.push_back(IPPAttribute::boolean("multiple-document-jobs-supported", false));
    attributes.push_back(IPPAttribute::integer("multiple-operation-time-out", multipleOperationTimeOut));
    attributes.push_back(IPPAttribute::keyword("which-jobs-supported", "completed", "not-completed"));
    attributes.push_back(IPPAttribute::keyword("job-creation-attributes-supported", "copies", "media", "media-col",
                                               "sides", "print-color-mode", "print-quality", "printer-resolution"));
    attributes.emplace_back("copies-supported", IPPValue::range(1, 999));
    attributes.push_back(IPPAttribute::integer("copies-default", 1));
    attributes.push_back(IPPAttribute::keywords("media-supported", mediaNames));
    attributes.push_back(IPPAttribute::keyword("media-default", a4.name));
    attributes.push_back(IPPAttribute::keyword("media-ready", a4.name));
    attributes.emplace_back("media-size-supported", mediaCollections(&mediaSizeMembers));
    // mediaCol() is private, but its address may be taken here because all() is a member of the
    // same class.
    attributes.emplace_back("media-col-database", mediaCollections(&PrinterAttributes::mediaCol));
    attributes.push_back(IPPAttribute::collection("media-col-default", mediaCol(a4)));
    attributes.push_back(IPPAttribute::collection("media-col-ready", mediaCol(a4)));
    attributes.push_back(IPPAttribute::keyword("media-col-supported", "media-size", "media-bottom-margin",
                                               "media-left-margin", "media-right-margin", "media-top-margin"));
    attributes.push_back(IPPAttribute::integer("media-bottom-margin-supported", 0));
    attributes.push_back(IPPAttribute::integer("media-left-margin-supported", 0));
    attributes.push_back(IPPAttribute::integer("media-right-margin-supported", 0));
    attributes.push_back(IPPAttribute::integer("media-top-margin-supported", topMargin));
    attributes.push_back(IPPAttribute::keyword("sides-supported", "one-sided"));
    attributes.push_back(IPPAttribute::keyword("sides-default", "one-sided"));
    attributes.push_back(IPPAttribute::keyword("print-color-mode-supported", "color"));
    attributes.push_back(IPPAttribute::keyword("print-color-mode-default", "color"));
    attributes.push_back(IPPAttribute::enumValue("print-quality-supported", qualityNormal));
    attributes.push_back(IPPAttribute::enumValue("print-quality-default", qualityNormal));
    // The supported and default values come from the same helper, so the default cannot fall
    // outside what is supported.
    attributes.emplace_back("printer-resolution-supported", resolution());
    attributes.emplace_back("printer-resolution-default", resolution());
    attributes.push_back(IPPAttribute::enumValue("finishings-supported", finishingsNone));
    attributes.push_back(IPPAttribute::enumValue("finishings-default", finishingsNone));
    attributes.push_back(IPPAttribute::enumValue("orientation-requested-supported", orientationPortrait));
    attributes.push_back(IPPAttribute::enumValue("orientation-requested-default", orientationPortrait));
    attributes.push_back(IPPAttribute::keyword("output-bin-supported", "face-up"));
    attributes.push_back(IPPAttribute::keyword("output-bin-default", "face-up"));
    attributes.push_back(IPPAttribute::integer("pages-per-minute", 60));
    attributes.push_back(IPPAttribute::integer("pages-per-minute-color", 60));
    return attributes;
}

std::vector<IPPAttribute> PrinterAttributes::filter(const std::vector<IPPAttribute>& attributes,
                                                    const std::optional<std::vector<std::string>>& requested) {
    // The test for no value comes first, as an empty optional must not be dereferenced.
    if (!requested || requested->empty()) return attributes;
    if (std::any_of(requested->begin(), requested->end(), [](const std::string& name) { return isGroupName(name); })) {
        return attributes;
    }
    std::vector<IPPAttribute> selected;
    // Walking the attributes rather than the names keeps the order of the list and drops repeats:
    // asking for "sides-default", "copies-default", "sides-default" gives copies-default, then
    // sides-default, once each. Names that match nothing give an empty result.
    for (const IPPAttribute& attribute : attributes) {
        if (std::find(requested->begin(), requested->end(), attribute.name) != requested->end()) {
            selected.push_back(attribute);
        }
    }
    return selected;
}

EncodedPrinterAttributes::EncodedPrinterAttributes(const std::string& printerURI, const std::string& uuid,
                                                   bool accepting, std::int32_t multipleOperationTimeOut) {
    // The zeros only hold the place of the up time and the job count; appendEntry() overwrites
    // them in each answer.
    const std::vector<IPPAttribute> attributes =
        PrinterAttributes::all(printerURI, uuid, 0, 0, accepting, multipleOperationTimeOut);
    entries_.reserve(attributes.size());
    for (const IPPAttribute& attribute : attributes) {
        Entry entry{.name = attribute.name, .live = Live::none, .bytes = {}};
        // A live value is one integer, whose four bytes end the entry.
        if (attribute.name == upTimeName) entry.live = Live::upTime;
        if (attribute.name == queuedJobCountName) entry.live = Live::queuedJobCount;
        // Each attribute gets its own buffer, so that a live integer's bytes are the last ones of
        // its entry.
        IPPEncoder::appendAttribute(entry.bytes, attribute);
        // Counted before the move below, which takes the bytes out of the local entry.
        encodedBytes_ += entry.bytes.size();
        entries_.push_back(std::move(entry));
    }
    // Runs only after entries_ is complete: the views point into its strings, and moving a short
    // string can move its characters, leaving a view dangling. The index leads from the sorted
    // name back to the entry's place in all().
    for (std::size_t i = 0; i < entries_.size(); ++i) byName_.emplace_back(entries_[i].name, i);
    // append() searches by halving, which needs this order.
    std::sort(byName_.begin(), byName_.end());
}

void EncodedPrinterAttributes::appendEntry(std::vector<std::uint8_t>& out, const Entry& entry, std::int32_t upTime,
                                           std::int32_t queuedJobCount) const {
    // The bytes are copied first and patched in the output, so the shared entry stays unchanged
    // while other threads read it.
    out.insert(out.end(), entry.bytes.begin(), entry.bytes.end());
    if (entry.live == Live::none) return;
    const auto value = static_cast<std::uint32_t>(entry.live == Live::upTime ? upTime : queuedJobCount);
    // Writes the value high byte first, as IPP integers are sent. An up time of 3600 is
    // 0x00000E10, so the last four bytes become 00, 00, 0E, 10.
    for (std::size_t i = 0; i < 4; ++i) out[out.size() - 4 + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

void EncodedPrinterAttributes::append(std::vector<std::uint8_t>& out, const IPPAttribute* requested,
                                      std::int32_t upTime, std::int32_t queuedJobCount) const {
    // One bit per entry, by its index. set() and test() throw for an index past attributeCount, so
    // that constant must not be smaller than the list all() builds.
    std::bitset<PrinterAttributes::attributeCount> selected;
    // Stays true with no request, with no values, or when none of the values is text.
    bool everything = true;
    if (requested != nullptr) {
        for (const IPPValue& value : requested->values) {
            const std::optional<std::string_view> name = requestedName(value);
            if (!name) continue;
            if (isGroupName(*name)) {
                // A group name wins wherever it stands, even after single names have cleared the
                // flag, and the bits already set no longer matter.
                everything = true;
                break;
            }
            // Cleared before the lookup, so a request holding only unknown names appends nothing
            // instead of the whole list.
            everything = false;
            const auto found = std::lower_bound(byName_.begin(), byName_.end(), *name,
                                                [](const auto& entry, std::string_view key) { return entry.first < key; });
            // lower_bound gives the first name not less than the key, which may be a different
            // one: "media" lands on "media-bottom-margin-supported" and is turned down here.
            // Setting a bit twice changes nothing, so repeated names append once.
            if (found != byName_.end() && found->first == *name) selected.set(found->second);
        }
    }
    if (everything) {
        // Patching the live values keeps their length, so the stored total is exactly what the
        // loop adds.
        out.reserve(out.size() + encodedBytes_);
        for (const Entry& entry : entries_) appendEntry(out, entry, upTime, queuedJobCount);
        return;
    }
    // Going by index rather than by the request gives the order of all(), whatever order the names
    // came in.
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (selected.test(i)) appendEntry(out, entries_[i], upTime, queuedJobCount);
    }
}

}  // namespace pavlune
