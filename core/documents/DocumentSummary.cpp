/*
 * Derives the display title and the numeric sort key on each call and leaves the stored fields as
 * received; a title of only white space counts as missing.
 */
#include "documents/DocumentSummary.h"

#include <limits>

#include <QString>

#include "documents/DocumentListing.h"
#include "Localization.h"

namespace pavlune {

std::string DocumentSummary::displayTitle() const {
    if (title) {
        const QString trimmed = QString::fromStdString(*title).trimmed();
        if (!trimmed.isEmpty()) return trimmed.toStdString();
    }
    return L("ドキュメント %@", {id});
}

std::int64_t DocumentSummary::numericID() const {
    return DocumentListing::wholeNumber(id).value_or(std::numeric_limits<std::int64_t>::min());
}

}  // namespace pavlune
