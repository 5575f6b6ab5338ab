/*
 * Turns the service's loosely shaped list into DocumentSummary values and puts such values in
 * display order. parse() picks out the array, reads each entry through the lenient readers, merges
 * entries with the same identifier text and sorts by number. Those readers share one pattern:
 * value() finds a member and returns a pointer or null, and integer(), scalarID() and the others
 * accept that null, so lookups chain without checks in between. ordered() works on a list already
 * read, filtering first and then sorting pointers to the caller's entries.
 */
#include "documents/DocumentListing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <QCollator>
#include <QLocale>
#include <QString>

#include "AppLanguage.h"
#include "TrimBlanks.h"
#include "WholeNumber.h"

namespace pavlune {

namespace {

// 2^63: doubles at or beyond it (or below its negative) do not fit in 64 bits, and converting
// them would be undefined.
constexpr double twoToThe63 = 9223372036854775808.0;

std::optional<std::int64_t> fromDouble(double number) {
    // Cutting comes before the range test, so -0.9 gives 0 and 7.8 gives 7. NaN and the infinities
    // survive trunc and are refused by isfinite. The lower bound itself fits in 64 bits, which is
    // why only the upper comparison includes equality.
    const double whole = std::trunc(number);
    if (!std::isfinite(whole) || whole < -twoToThe63 || whole >= twoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(whole);
}

QString qString(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

DocumentSummary readFullEntry(const Json& element, std::string id) {
    std::optional<Json> nested = DocumentListing::jsonObject(DocumentListing::value(element, "Data"));
    // The first lookup already ignores letter case, so this one matters when both spellings exist
    // and "Data" is unusable: {"Data": 5, "data": {...}} is read from "data".
    if (!nested) nested = DocumentListing::jsonObject(DocumentListing::value(element, "data"));
    const Json& source = nested ? *nested : element;
    const auto field = [&source](std::string_view key) { return DocumentListing::value(source, key); };

    DocumentSummary summary;
    summary.id = std::move(id);
    summary.version = DocumentListing::integer(field("documentVersion"));
    // Only the version falls back to the outer entry; the title, times and page count come from
    // the nested object alone when there is one.
    if (!summary.version) summary.version = DocumentListing::integer(DocumentListing::value(element, "documentVersion"));
    if (const Json* title = field("title"); title && title->is_string()) summary.title = title->get<std::string>();
    // A missing or unreadable time becomes 0, which the newest order treats as no creation time.
    summary.createdTime = DocumentListing::integer(field("createdTime")).value_or(0);
    summary.updatedTime = DocumentListing::integer(field("updatedTime")).value_or(0);
    summary.lastViewedTime = DocumentListing::integer(field("lastViewedTime")).value_or(0);
    summary.pageCount = DocumentListing::integer(field("pageCount"));
    return summary;
}

// The identifier of an object entry: the first of the keys that is present decides, even
// when its value is not usable.
std::optional<std::string> entryIdentifier(const Json& element) {
    for (const std::string_view key : {"DocumentID", "documentID", "documentId", "id"}) {
        if (const Json* found = DocumentListing::value(element, key)) return DocumentListing::scalarID(found);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> DocumentListing::wholeNumber(std::string_view text) { return parseWholeNumber(text); }

std::string DocumentListing::numberText(const Json& number) {
    if (number.is_boolean()) return number.get<bool>() ? "1" : "0";
    // Unsigned is tested first because is_number_integer also holds for unsigned values:
    // 18446744073709551615 read as signed would come out as -1.
    if (number.is_number_unsigned()) return std::to_string(number.get<std::uint64_t>());
    if (number.is_number_integer()) return std::to_string(number.get<std::int64_t>());
    const double value = number.get<double>();
    // NaN is unequal to itself and skips this branch. A whole value too large for 64 bits, such as
    // 1e300, enters it, gets nothing from fromDouble and goes on to to_chars.
    if (value == std::trunc(value)) {
        if (const auto whole = fromDouble(value)) return std::to_string(*whole);
    }
    char buffer[64];
    // The shortest form of a double takes far fewer than 64 characters, so the conversion has
    // room. The result is not terminated by a NUL; result.ptr marks its end.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

const Json* DocumentListing::value(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // The exact key wins even when another spelling sorts before it, and it avoids the linear scan
    // with its string conversions below.
    if (const auto exact = object.find(key); exact != object.end()) return &*exact;
    const QString wanted = qString(key);
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (QString::compare(qString(it.key()), wanted, Qt::CaseInsensitive) == 0) return &it.value();
    }
    return nullptr;
}

std::optional<std::int64_t> DocumentListing::integer(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        // Values above 2^63 - 1 would turn negative in the cast.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) return fromDouble(value->get<double>());
    if (value->is_string()) return wholeNumber(value->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::string> DocumentListing::scalarID(const Json* value) {
    if (!value) return std::nullopt;
    std::string text;
    if (value->is_string()) text = trimSpacesAndTabs(value->get_ref<const std::string&>());
    else if (value->is_number() || value->is_boolean()) text = numberText(*value);
    else return std::nullopt;
    // The text is checked but not normalised: "007" keeps its zeros and so stays a different
    // identifier from "7" in parse(). A number 5.0 arrives as "5" and passes, while 2.5 arrives as
    // "2.5" and is refused.
    if (!wholeNumber(text)) return std::nullopt;
    return text;
}

std::optional<std::string> DocumentListing::scalarString(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_string()) return value->get<std::string>();
    if (value->is_number() || value->is_boolean()) return numberText(*value);
    return std::nullopt;
}

std::optional<Json> DocumentListing::jsonObject(const Json* value, std::size_t maxDepth) {
    if (!value) return std::nullopt;
    if (value->is_object()) return *value;
    if (!value->is_string()) return std::nullopt;
    try {
        return json::parse(value->get_ref<const std::string&>(), json::TopLevel::object, maxDepth);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

std::vector<DocumentSummary> DocumentListing::parse(std::string_view data) {
    // `list` points into this value, so it has to live until the entries are read.
    const Json top = json::parse(data);

    const Json* list = nullptr;
    if (top.is_object()) {
        // An object without a usable "documents" array is an empty list, not an error.
        if (const Json* documents = value(top, "documents"); documents && documents->is_array()) list = documents;
    } else {
        list = &top;
    }
    if (!list) return {};

    // Later object entries replace earlier ones; bare entries only fill gaps. Kept in order of
    // first appearance, so equal numeric values (7 and 007) come out in a fixed order.
    std::vector<DocumentSummary> summaries;
    // Maps identifier text to a position in `summaries`. Positions stay valid when push_back moves
    // the elements; pointers would not.
    std::unordered_map<std::string, std::size_t> index;
    for (const Json& element : *list) {
        if (element.is_object()) {
            if (std::optional<std::string> id = entryIdentifier(element)) {
                DocumentSummary summary = readFullEntry(element, *id);
                if (const auto found = index.find(*id); found != index.end()) {
                    // The whole summary is replaced, not merged field by field, so a later object
                    // without a title drops the earlier title. For [7, {"id": 7, "title": "A"}, 7]
                    // the bare 7 takes position 0, the object replaces it there, and the last 7 is
                    // skipped.
                    summaries[found->second] = std::move(summary);
                } else {
                    index.emplace(*id, summaries.size());
                    summaries.push_back(std::move(summary));
                }
                continue;
            }
        }
        // An object without a usable identifier also gets here; scalarID() gives nothing for
        // objects, so it is skipped.
        std::optional<std::string> id = scalarID(&element);
        if (!id || index.contains(*id)) continue;
        index.emplace(*id, summaries.size());
        DocumentSummary bare;
        bare.id = std::move(*id);
        summaries.push_back(std::move(bare));
    }

    // Sorting pairs of number and position parses each identifier once instead of on every
    // comparison, and moves no summaries while sorting.
    std::vector<std::pair<std::int64_t, std::size_t>> keys;
    keys.reserve(summaries.size());
    for (std::size_t i = 0; i < summaries.size(); ++i) keys.emplace_back(summaries[i].numericID(), i);
    // Only the number is compared; stability then keeps equal numbers in order of first
    // appearance.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<DocumentSummary> result;
    result.reserve(summaries.size());
    for (const auto& key : keys) result.push_back(std::move(summaries[key.second]));
    return result;
}

std::vector<DocumentSummary> DocumentListing::ordered(const std::vector<DocumentSummary>& documents,
                                                      DocumentSortMode mode, std::string_view search) {
    struct Candidate {
        // Points into the caller's `documents`, which outlives this local list.
        const DocumentSummary* document;
        QString title;
        std::int64_t numericID;
        bool isNumber;
    };

    const QString query = qString(search).trimmed();
    std::vector<Candidate> kept;
    for (const DocumentSummary& document : documents) {
        QString title = QString::fromStdString(document.displayTitle());
        // The display title includes the placeholder of an untitled document, so a search can
        // match that text too.
        if (!query.isEmpty() && !title.contains(query, Qt::CaseInsensitive) &&
            !QString::fromStdString(document.id).contains(query, Qt::CaseInsensitive))
            continue;
        const auto number = wholeNumber(document.id);
        // An identifier that is not a number gets the smallest value and so loses ties to larger
        // ones; `isNumber` lets the newest order give it 0 instead.
        kept.push_back({&document, std::move(title), number.value_or(std::numeric_limits<std::int64_t>::min()),
                        number.has_value()});
    }

    // Equal keys: the larger numeric identifier, then the identifier smaller as plain text
    // (UTF-8 bytes order as Unicode scalar values do).
    const auto tieBreak = [](const Candidate& a, const Candidate& b) {
        if (a.numericID != b.numericID) return a.numericID > b.numericID;
        return a.document->id < b.document->id;
    };

    switch (mode) {
    case DocumentSortMode::newest: {
        // Creation times and identifiers share one scale here. A document created at 1700000000
        // comes before an undated one with identifier 900, which comes before an undated one whose
        // identifier is not a number (0).
        const auto key = [](const Candidate& c) -> std::int64_t {
            if (c.document->createdTime > 0) return c.document->createdTime;
            return c.isNumber ? c.numericID : 0;
        };
        std::stable_sort(kept.begin(), kept.end(), [&](const Candidate& a, const Candidate& b) {
            if (key(a) != key(b)) return key(a) > key(b);
            return tieBreak(a, b);
        });
        break;
    }
    case DocumentSortMode::recentlyViewed:
        std::stable_sort(kept.begin(), kept.end(), [&](const Candidate& a, const Candidate& b) {
            // Documents with no viewing time hold 0 and follow those with a positive one, the
            // larger identifier first among them.
            if (a.document->lastViewedTime != b.document->lastViewedTime)
                return a.document->lastViewedTime > b.document->lastViewedTime;
            return tieBreak(a, b);
        });
        break;
    case DocumentSortMode::name: {
        // The file manager's order: letter case ignored, runs of digits compared by value.
        QCollator collator(QLocale(qString(AppLanguage::current().rawValue())));
        // Puts "Page 9" before "Page 10", which a comparison by character would reverse.
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(kept.begin(), kept.end(), [&](const Candidate& a, const Candidate& b) {
            // Titles that differ only in letter case compare as equal and are settled by the
            // identifier.
            const int order = collator.compare(a.title, b.title);
            if (order != 0) return order < 0;
            return tieBreak(a, b);
        });
        break;
    }
    }

    std::vector<DocumentSummary> result;
    result.reserve(kept.size());
    for (const Candidate& candidate : kept) result.push_back(*candidate.document);
    return result;
}

}  // namespace pavlune
