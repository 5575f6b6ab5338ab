#include "RequestChecks.h"

#include <algorithm>

#include "IPPValue.h"

namespace pavlune::RequestChecks {

namespace {

constexpr auto operationGroup = IPPGroupTag::operation;

std::string asciiLowercase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

bool isSupportedVersion(const IPPMessage& request) noexcept {
    return request.versionMajor == 1 || request.versionMajor == 2;
}

std::optional<IPPStatus> validateRequest(const IPPMessage& request) {
    constexpr auto bad = IPPStatus::clientErrorBadRequest;
    if (request.requestID <= 0) return bad;
    if (request.groups.empty() || request.groups.front().tag != operationGroup) return bad;

    const auto& first = request.groups.front().attributes;
    if (first.size() < 2 || first[0].name != "attributes-charset" || first[1].name != "attributes-natural-language") {
        return bad;
    }
    const auto operationGroups = std::ranges::count(request.groups, operationGroup, &IPPAttributeGroup::tag);
    if (operationGroups != 1) return bad;

    // A charset that is not text (or has no value) is left to pass, as clients never send one.
    if (!first[0].values.empty()) {
        if (const auto charset = first[0].values.front().stringValue()) {
            const std::string lower = asciiLowercase(*charset);
            if (lower != "utf-8" && lower != "us-ascii") return IPPStatus::clientErrorCharsetNotSupported;
        }
    }

    // The target is not compared with the printer's URI: the scheduler may name it several ways.
    if (!request.string("printer-uri", operationGroup) && !request.string("job-uri", operationGroup)) return bad;
    return std::nullopt;
}

std::optional<IPPStatus> checkDocumentFormat(const IPPMessage& request) {
    if (request.attribute("document-format", operationGroup) == nullptr) return std::nullopt;
    const auto format = request.string("document-format", operationGroup);
    if (format && std::ranges::find(acceptedDocumentFormats, *format) != std::end(acceptedDocumentFormats)) {
        return std::nullopt;
    }
    return IPPStatus::clientErrorDocumentFormatNotSupported;
}

std::optional<IPPStatus> checkCompression(const IPPMessage& request) {
    if (request.attribute("compression", operationGroup) == nullptr) return std::nullopt;
    if (request.string("compression", operationGroup) == "none") return std::nullopt;
    return IPPStatus::clientErrorCompressionNotSupported;
}

std::optional<std::vector<std::string>> requestedAttributes(const IPPMessage& request) {
    const IPPAttribute* attribute = request.attribute("requested-attributes", operationGroup);
    if (attribute == nullptr) return std::nullopt;
    std::vector<std::string> names;
    for (const IPPValue& value : attribute->values) {
        if (auto text = value.stringValue()) names.push_back(std::move(*text));
    }
    return names;
}

}  // namespace pavlune::RequestChecks
