#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "IPPValue.h"
#include "PavluneConstants.h"
#include "PrinterAttributes.h"

namespace pavlune {
namespace {

using Requested = std::optional<std::vector<std::string>>;

std::vector<IPPAttribute> sample() {
    return PrinterAttributes::all("ipp://localhost:9563/ipp/print", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 42, 3,
                                  true);
}

std::vector<std::string> names(const std::vector<IPPAttribute>& attributes) {
    std::vector<std::string> result;
    for (const auto& attribute : attributes) result.push_back(attribute.name);
    return result;
}

const IPPAttribute& find(const std::vector<IPPAttribute>& attributes, std::string_view name) {
    const auto it = std::find_if(attributes.begin(), attributes.end(), [&](const auto& a) { return a.name == name; });
    if (it == attributes.end()) throw std::runtime_error("no attribute " + std::string(name));
    return *it;
}

IPPValue text(IPPValueTag tag, std::string value) { return IPPValue::string(tag, std::move(value)); }
IPPValue keyword(std::string value) { return text(IPPValueTag::keyword, std::move(value)); }

// The order clients get the attributes in is part of the printer's answer.
const std::vector<std::string> expectedOrder = {
    "printer-uri-supported", "uri-authentication-supported", "uri-security-supported", "printer-name",
    "printer-info", "printer-make-and-model", "printer-location", "printer-more-info", "printer-uuid",
    "printer-state", "printer-state-reasons", "printer-state-message", "printer-is-accepting-jobs",
    "queued-job-count", "printer-up-time", "ipp-versions-supported", "operations-supported", "charset-configured",
    "charset-supported", "natural-language-configured", "generated-natural-language-supported",
    "document-format-default", "document-format-supported", "pdl-override-supported", "compression-supported",
    "printer-kind", "color-supported", "page-ranges-supported", "multiple-document-jobs-supported",
    "which-jobs-supported", "job-creation-attributes-supported", "copies-supported", "copies-default",
    "media-supported", "media-default", "media-ready", "media-size-supported", "media-col-database",
    "media-col-default", "media-col-ready", "media-col-supported", "media-bottom-margin-supported",
    "media-left-margin-supported", "media-right-margin-supported", "media-top-margin-supported", "sides-supported",
    "sides-default", "print-color-mode-supported", "print-color-mode-default", "print-quality-supported",
    "print-quality-default", "printer-resolution-supported", "printer-resolution-default", "finishings-supported",
    "finishings-default", "orientation-requested-supported", "orientation-requested-default",
    "output-bin-supported", "output-bin-default", "pages-per-minute", "pages-per-minute-color",
};

TEST(PrinterAttributesTest, AllGivesTheSixtyOneAttributesInOrder) {
    const auto attributes = sample();
    EXPECT_EQ(attributes.size(), PrinterAttributes::attributeCount);
    EXPECT_EQ(names(attributes), expectedOrder);
}

// Exact values of the attributes whose syntax or content IPP clients and conformance suites
// check: a wrong tag (text for a name, integer for an enum) fails them as surely as a wrong value.
struct ValueCase {
    std::string name;
    std::vector<IPPValue> values;
};

class PrinterAttributeValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(PrinterAttributeValueTest, HasExactlyTheseValues) {
    const auto attributes = sample();
    EXPECT_EQ(find(attributes, GetParam().name).values, GetParam().values) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrinterAttributeValueTest,
    ::testing::Values(
        ValueCase{"printer-uri-supported", {text(IPPValueTag::uri, "ipp://localhost:9563/ipp/print")}},
        ValueCase{"uri-authentication-supported", {keyword("basic")}},
        ValueCase{"uri-security-supported", {keyword("none")}},
        ValueCase{"printer-name",
                  {text(IPPValueTag::nameWithoutLanguage, std::string(PavluneConstants::printerQueueName))}},
        ValueCase{"printer-info",
                  {text(IPPValueTag::textWithoutLanguage, std::string(PavluneConstants::printerDisplayNameJapanese))}},
        ValueCase{"printer-location", {text(IPPValueTag::textWithoutLanguage, "")}},
        ValueCase{"printer-more-info", {text(IPPValueTag::uri, PavluneConstants::websiteURL())}},
        ValueCase{"printer-uuid", {text(IPPValueTag::uri, "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")}},
        ValueCase{"printer-state", {IPPValue::enumValue(3)}},
        ValueCase{"printer-state-reasons", {keyword("none")}},
        ValueCase{"printer-is-accepting-jobs", {IPPValue::boolean(true)}},
        ValueCase{"queued-job-count", {IPPValue::integer(3)}},
        ValueCase{"printer-up-time", {IPPValue::integer(42)}},
        ValueCase{"ipp-versions-supported", {keyword("1.1"), keyword("2.0")}},
        ValueCase{"operations-supported",
                  {IPPValue::enumValue(0x02), IPPValue::enumValue(0x04), IPPValue::enumValue(0x05),
                   IPPValue::enumValue(0x06), IPPValue::enumValue(0x08), IPPValue::enumValue(0x09),
                   IPPValue::enumValue(0x0A), IPPValue::enumValue(0x0B), IPPValue::enumValue(0x3B)}},
        ValueCase{"charset-supported", {text(IPPValueTag::charset, "utf-8")}},
        ValueCase{"natural-language-configured", {text(IPPValueTag::naturalLanguage, "ja")}},
        ValueCase{"generated-natural-language-supported",
                  {text(IPPValueTag::naturalLanguage, "ja"), text(IPPValueTag::naturalLanguage, "en")}},
        ValueCase{"document-format-default", {text(IPPValueTag::mimeMediaType, "application/pdf")}},
        // Two advertised although Print-Job also takes application/octet-stream.
        ValueCase{"document-format-supported",
                  {text(IPPValueTag::mimeMediaType, "application/pdf"),
                   text(IPPValueTag::mimeMediaType, "application/vnd.cups-pdf")}},
        ValueCase{"compression-supported", {keyword("none")}},
        ValueCase{"which-jobs-supported", {keyword("completed"), keyword("not-completed")}},
        ValueCase{"copies-supported", {IPPValue::range(1, 999)}},
        ValueCase{"media-supported", {keyword("iso_a4_210x297mm"), keyword("na_letter_8.5x11in")}},
        ValueCase{"media-default", {keyword("iso_a4_210x297mm")}},
        ValueCase{"media-bottom-margin-supported", {IPPValue::integer(0)}},
        ValueCase{"media-top-margin-supported", {IPPValue::integer(1)}},
        ValueCase{"print-quality-supported", {IPPValue::enumValue(4)}},
        ValueCase{"printer-resolution-default", {IPPValue::resolution(300, 300, IPPValue::resolutionUnitsDPI)}},
        ValueCase{"finishings-default", {IPPValue::enumValue(3)}},
        ValueCase{"orientation-requested-supported", {IPPValue::enumValue(3)}},
        ValueCase{"pages-per-minute-color", {IPPValue::integer(60)}}),
    [](const auto& testCase) {
        std::string name = testCase.param.name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(PrinterAttributesTest, LiveValuesComeFromTheArguments) {
    const auto attributes = PrinterAttributes::all("ipp://localhost:631/ipp/print", "u", 7, 0, false);
    EXPECT_EQ(find(attributes, "printer-uri-supported").values.front().stringValue(), "ipp://localhost:631/ipp/print");
    EXPECT_EQ(find(attributes, "printer-uuid").values.front().stringValue(), "urn:uuid:u");
    EXPECT_EQ(find(attributes, "printer-is-accepting-jobs").values, std::vector{IPPValue::boolean(false)});
    EXPECT_EQ(find(attributes, "queued-job-count").values, std::vector{IPPValue::integer(0)});
    EXPECT_EQ(find(attributes, "printer-up-time").values, std::vector{IPPValue::integer(7)});
}

std::vector<IPPAttribute> mediaCol(std::int32_t x, std::int32_t y) {
    return {
        IPPAttribute::collection("media-size",
                                 {IPPAttribute::integer("x-dimension", x), IPPAttribute::integer("y-dimension", y)}),
        IPPAttribute::integer("media-bottom-margin", 0),
        IPPAttribute::integer("media-left-margin", 0),
        IPPAttribute::integer("media-right-margin", 0),
        IPPAttribute::integer("media-top-margin", 1),
    };
}

TEST(PrinterAttributesTest, MediaCollectionsDescribeA4AndLetterWithTopMarginOne) {
    const auto attributes = sample();
    const auto a4 = IPPValue::collection(mediaCol(21000, 29700));
    const auto letter = IPPValue::collection(mediaCol(21590, 27940));
    EXPECT_EQ(find(attributes, "media-col-database").values, (std::vector{a4, letter}));
    EXPECT_EQ(find(attributes, "media-col-default").values, std::vector{a4});
    EXPECT_EQ(find(attributes, "media-col-ready").values, find(attributes, "media-col-default").values);
    EXPECT_EQ(find(attributes, "media-size-supported").values,
              (std::vector{IPPValue::collection({IPPAttribute::integer("x-dimension", 21000),
                                                 IPPAttribute::integer("y-dimension", 29700)}),
                           IPPValue::collection({IPPAttribute::integer("x-dimension", 21590),
                                                 IPPAttribute::integer("y-dimension", 27940)})}));
}

TEST(PrinterAttributesTest, EveryAttributeHasAtLeastOneValueAndSingleValuedOnesExactlyOne) {
    const std::vector<std::string> multiValued = {
        "ipp-versions-supported", "operations-supported",     "generated-natural-language-supported",
        "document-format-supported", "which-jobs-supported", "job-creation-attributes-supported",
        "media-supported",         "media-size-supported",     "media-col-database",
        "media-col-supported",
    };
    for (const auto& attribute : sample()) {
        const bool many = std::find(multiValued.begin(), multiValued.end(), attribute.name) != multiValued.end();
        if (many) {
            EXPECT_GT(attribute.values.size(), 1u) << attribute.name;
        } else {
            EXPECT_EQ(attribute.values.size(), 1u) << attribute.name;
        }
    }
}

struct FilterCase {
    std::string label;
    Requested requested;
    std::vector<std::string> expected;  // empty with `all` true means every attribute
    bool all = false;
};

class PrinterAttributesFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PrinterAttributesFilterTest, SelectsInTheListsOrder) {
    const auto selected = PrinterAttributes::filter(sample(), GetParam().requested);
    EXPECT_EQ(names(selected), GetParam().all ? expectedOrder : GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrinterAttributesFilterTest,
    ::testing::Values(
        FilterCase{"none", std::nullopt, {}, true},
        // A "requested-attributes" of integers only reads as an empty list.
        FilterCase{"empty", std::vector<std::string>{}, {}, true},
        FilterCase{"twoNamesInTheListsOrder", std::vector<std::string>{"printer-state", "printer-name"},
                   {"printer-name", "printer-state"}},
        FilterCase{"allWins", std::vector<std::string>{"printer-name", "all"}, {}, true},
        FilterCase{"printerDescription", std::vector<std::string>{"printer-description"}, {}, true},
        FilterCase{"jobTemplate", std::vector<std::string>{"job-template"}, {}, true},
        FilterCase{"mediaColDatabase", std::vector<std::string>{"media-col-database"}, {"media-col-database"}},
        FilterCase{"duplicatesAndUnknown",
                   std::vector<std::string>{"printer-state", "no-such-thing", "printer-state"}, {"printer-state"}},
        FilterCase{"onlyUnknown", std::vector<std::string>{"no-such-thing"}, {}},
        FilterCase{"exactNamesOnly", std::vector<std::string>{"Printer-State", "printer-stat"}, {}}),
    [](const auto& testCase) { return testCase.param.label; });

TEST(PrinterAttributesTest, FixedListsMatchWhatIsReported) {
    EXPECT_EQ(PrinterAttributes::supportedOperations().back(), IPPOperation::closeJob);
    EXPECT_EQ(PrinterAttributes::supportedOperations().size(), 9u);
    EXPECT_EQ(PrinterAttributes::media().size(), 2u);
    EXPECT_EQ(PrinterAttributes::documentFormats().size(), 2u);
}

}  // namespace
}  // namespace pavlune
