#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "AttributeValues.h"
#include "IPPValue.h"
#include "PavluneConstants.h"
#include "PrinterAttributes.h"

namespace pavlune {
namespace {

using Requested = std::optional<std::vector<std::string>>;

std::vector<IPPAttribute> sample() {
    return PrinterAttributes::all("ipp://localhost:9563/ipp/print", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", 42, 3,
                                  true, 300);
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

// One value of each syntax, so that the table below reads like the printer's description.
using daemontest::text;
IPPValue keyword(std::string_view value) { return text(IPPValueTag::keyword, value); }
IPPValue uri(std::string_view value) { return text(IPPValueTag::uri, value); }
IPPValue textValue(std::string_view value) { return text(IPPValueTag::textWithoutLanguage, value); }
IPPValue nameValue(std::string_view value) { return text(IPPValueTag::nameWithoutLanguage, value); }
IPPValue mime(std::string_view value) { return text(IPPValueTag::mimeMediaType, value); }
IPPValue charset(std::string_view value) { return text(IPPValueTag::charset, value); }
IPPValue language(std::string_view value) { return text(IPPValueTag::naturalLanguage, value); }
IPPValue integer(std::int32_t value) { return IPPValue::integer(value); }
IPPValue enumeration(std::int32_t value) { return IPPValue::enumValue(value); }
IPPValue boolean(bool value) { return IPPValue::boolean(value); }
IPPValue dpi300() { return IPPValue::resolution(300, 300, IPPValue::resolutionUnitsDPI); }

IPPValue mediaSize(std::int32_t x, std::int32_t y) {
    return IPPValue::collection({IPPAttribute::integer("x-dimension", x), IPPAttribute::integer("y-dimension", y)});
}

// A "media-col" value: the size, then the bottom, left, right and top margins; the top one is 1.
IPPValue mediaCol(std::int32_t x, std::int32_t y) {
    return IPPValue::collection({
        IPPAttribute("media-size", mediaSize(x, y)),
        IPPAttribute::integer("media-bottom-margin", 0),
        IPPAttribute::integer("media-left-margin", 0),
        IPPAttribute::integer("media-right-margin", 0),
        IPPAttribute::integer("media-top-margin", 1),
    });
}

// Everything sample() reports, in order: each attribute's name and its values with their tags,
// as many as it has. IPP clients and conformance suites check the syntax as well as the content
// (text for a name, an integer for an enum, a list for a single value all fail them), so any
// change to the printer's description shows up here.
const std::vector<IPPAttribute>& expectedAttributes() {
    static const std::vector<IPPAttribute> rows{
        {"printer-uri-supported", {uri("ipp://localhost:9563/ipp/print")}},
        {"uri-authentication-supported", {keyword("basic")}},
        {"uri-security-supported", {keyword("none")}},
        {"printer-name", {nameValue(PavluneConstants::printerQueueName)}},
        {"printer-info", {textValue(PavluneConstants::printerDisplayNameJapanese)}},
        {"printer-make-and-model", {textValue(PavluneConstants::printerMakeAndModel)}},
        {"printer-location", {textValue("")}},
        {"printer-more-info", {uri(PavluneConstants::websiteURL())}},
        {"printer-uuid", {uri("urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0")}},
        {"printer-state", {enumeration(3)}},
        {"printer-state-reasons", {keyword("none")}},
        {"printer-state-message", {textValue("")}},
        {"printer-is-accepting-jobs", {boolean(true)}},
        {"queued-job-count", {integer(3)}},
        {"printer-up-time", {integer(42)}},
        {"ipp-versions-supported", {keyword("1.1"), keyword("2.0")}},
        {"operations-supported",
         {enumeration(0x0002), enumeration(0x0004), enumeration(0x0005), enumeration(0x0006), enumeration(0x0008),
          enumeration(0x0009), enumeration(0x000A), enumeration(0x000B), enumeration(0x003B)}},
        {"charset-configured", {charset("utf-8")}},
        {"charset-supported", {charset("utf-8")}},
        {"natural-language-configured", {language("ja")}},
        {"generated-natural-language-supported", {language("ja"), language("en")}},
        {"document-format-default", {mime("application/pdf")}},
        // Two advertised although Print-Job also takes application/octet-stream.
        {"document-format-supported", {mime("application/pdf"), mime("application/vnd.cups-pdf")}},
        {"pdl-override-supported", {keyword("attempted")}},
        {"compression-supported", {keyword("none")}},
        {"printer-kind", {keyword("document")}},
        {"color-supported", {boolean(true)}},
        {"page-ranges-supported", {boolean(false)}},
        {"multiple-document-jobs-supported", {boolean(false)}},
        {"multiple-operation-time-out", {integer(300)}},
        {"which-jobs-supported", {keyword("completed"), keyword("not-completed")}},
        {"job-creation-attributes-supported",
         {keyword("copies"), keyword("media"), keyword("media-col"), keyword("sides"), keyword("print-color-mode"),
          keyword("print-quality"), keyword("printer-resolution")}},
        {"copies-supported", {IPPValue::range(1, 999)}},
        {"copies-default", {integer(1)}},
        {"media-supported", {keyword("iso_a4_210x297mm"), keyword("na_letter_8.5x11in")}},
        {"media-default", {keyword("iso_a4_210x297mm")}},
        {"media-ready", {keyword("iso_a4_210x297mm")}},
        {"media-size-supported", {mediaSize(21000, 29700), mediaSize(21590, 27940)}},
        {"media-col-database", {mediaCol(21000, 29700), mediaCol(21590, 27940)}},
        {"media-col-default", {mediaCol(21000, 29700)}},
        {"media-col-ready", {mediaCol(21000, 29700)}},
        {"media-col-supported",
         {keyword("media-size"), keyword("media-bottom-margin"), keyword("media-left-margin"),
          keyword("media-right-margin"), keyword("media-top-margin")}},
        // One integer each, not a list.
        {"media-bottom-margin-supported", {integer(0)}},
        {"media-left-margin-supported", {integer(0)}},
        {"media-right-margin-supported", {integer(0)}},
        {"media-top-margin-supported", {integer(1)}},
        {"sides-supported", {keyword("one-sided")}},
        {"sides-default", {keyword("one-sided")}},
        {"print-color-mode-supported", {keyword("color")}},
        {"print-color-mode-default", {keyword("color")}},
        {"print-quality-supported", {enumeration(4)}},
        {"print-quality-default", {enumeration(4)}},
        {"printer-resolution-supported", {dpi300()}},
        {"printer-resolution-default", {dpi300()}},
        {"finishings-supported", {enumeration(3)}},
        {"finishings-default", {enumeration(3)}},
        {"orientation-requested-supported", {enumeration(3)}},
        {"orientation-requested-default", {enumeration(3)}},
        {"output-bin-supported", {keyword("face-up")}},
        {"output-bin-default", {keyword("face-up")}},
        {"pages-per-minute", {integer(60)}},
        {"pages-per-minute-color", {integer(60)}},
    };
    return rows;
}

// The expected rows of the given names, in the table's order.
std::vector<IPPAttribute> expectedRows(const std::vector<std::string>& wanted) {
    std::vector<IPPAttribute> rows;
    for (const auto& row : expectedAttributes()) {
        if (std::find(wanted.begin(), wanted.end(), row.name) != wanted.end()) rows.push_back(row);
    }
    return rows;
}

TEST(PrinterAttributesTest, AllGivesTheSixtyTwoAttributesInOrder) {
    ASSERT_EQ(expectedAttributes().size(), 62u);
    const auto attributes = sample();
    EXPECT_EQ(attributes.size(), PrinterAttributes::attributeCount);
    EXPECT_EQ(names(attributes), names(expectedAttributes()));
}

TEST(PrinterAttributesTest, EveryAttributeHasExactlyItsTaggedValues) {
    const auto attributes = sample();
    ASSERT_EQ(attributes.size(), expectedAttributes().size());
    for (std::size_t row = 0; row < attributes.size(); ++row) {
        EXPECT_EQ(attributes[row], expectedAttributes()[row])
            << "row " << row + 1 << ", " << expectedAttributes()[row].name;
    }
}

TEST(PrinterAttributesTest, LiveValuesComeFromTheArguments) {
    const auto attributes = PrinterAttributes::all("ipp://localhost:631/ipp/print", "u", 7, 0, false, 45);
    EXPECT_EQ(find(attributes, "printer-uri-supported").values, std::vector{uri("ipp://localhost:631/ipp/print")});
    EXPECT_EQ(find(attributes, "printer-uuid").values, std::vector{uri("urn:uuid:u")});
    EXPECT_EQ(find(attributes, "printer-is-accepting-jobs").values, std::vector{boolean(false)});
    EXPECT_EQ(find(attributes, "queued-job-count").values, std::vector{integer(0)});
    EXPECT_EQ(find(attributes, "printer-up-time").values, std::vector{integer(7)});
    EXPECT_EQ(find(attributes, "multiple-operation-time-out").values, std::vector{integer(45)});
    // Nothing else depends on them.
    auto others = attributes;
    auto expected = expectedAttributes();
    for (const char* live : {"printer-uri-supported", "printer-uuid", "printer-is-accepting-jobs", "queued-job-count",
                             "printer-up-time", "multiple-operation-time-out"}) {
        std::erase_if(others, [&](const IPPAttribute& a) { return a.name == live; });
        std::erase_if(expected, [&](const IPPAttribute& a) { return a.name == live; });
    }
    EXPECT_EQ(others, expected);
}

struct FilterCase {
    std::string label;
    Requested requested;
    std::vector<std::string> expected;  // empty with `all` true means every attribute
    bool all = false;
};

class PrinterAttributesFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(PrinterAttributesFilterTest, SelectsWholeAttributesInTheListsOrder) {
    const auto selected = PrinterAttributes::filter(sample(), GetParam().requested);
    EXPECT_EQ(selected, GetParam().all ? expectedAttributes() : expectedRows(GetParam().expected));
    if (!GetParam().all) {
        EXPECT_EQ(names(selected), GetParam().expected);
    }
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
        FilterCase{"groupAfterUnknown", std::vector<std::string>{"no-such-thing", "job-template"}, {}, true},
        // Only the three names above are groups here.
        FilterCase{"jobDescriptionIsNoGroup", std::vector<std::string>{"job-description"}, {}},
        FilterCase{"printerDefaultsIsNoGroup", std::vector<std::string>{"printer-defaults"}, {}},
        FilterCase{"mediaColDatabase", std::vector<std::string>{"media-col-database"}, {"media-col-database"}},
        FilterCase{"duplicatesAndUnknown",
                   std::vector<std::string>{"printer-state", "no-such-thing", "printer-state"}, {"printer-state"}},
        FilterCase{"onlyUnknown", std::vector<std::string>{"no-such-thing"}, {}},
        FilterCase{"exactNamesOnly", std::vector<std::string>{"Printer-State", "printer-stat", "All"}, {}}),
    [](const auto& testCase) { return testCase.param.label; });

TEST(PrinterAttributesTest, FixedListsMatchWhatIsReported) {
    EXPECT_EQ(PrinterAttributes::supportedOperations(),
              (std::vector{IPPOperation::printJob, IPPOperation::validateJob, IPPOperation::createJob,
                           IPPOperation::sendDocument, IPPOperation::cancelJob, IPPOperation::getJobAttributes,
                           IPPOperation::getJobs, IPPOperation::getPrinterAttributes, IPPOperation::closeJob}));
    ASSERT_EQ(PrinterAttributes::media().size(), 2u);
    EXPECT_EQ(PrinterAttributes::media()[0].name, "iso_a4_210x297mm");
    EXPECT_EQ(PrinterAttributes::media()[0].xDimension, 21000);
    EXPECT_EQ(PrinterAttributes::media()[0].yDimension, 29700);
    EXPECT_EQ(PrinterAttributes::media()[1].name, "na_letter_8.5x11in");
    EXPECT_EQ(PrinterAttributes::media()[1].xDimension, 21590);
    EXPECT_EQ(PrinterAttributes::media()[1].yDimension, 27940);
    EXPECT_EQ(PrinterAttributes::documentFormats(),
              (std::vector<std::string_view>{"application/pdf", "application/vnd.cups-pdf"}));
}

}  // namespace
}  // namespace pavlune
