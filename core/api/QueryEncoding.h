#pragma once

#include <string_view>

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace pavlune {

// A name or value of a URL query, percent-encoded: everything but unreserved characters and those
// a query keeps as they are, so "&", "=", "+", "#" and "%" in a value read back exactly.
inline QByteArray encodeQueryPart(std::string_view text) {
    return QUrl::toPercentEncoding(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                                   "!$'()*,;:@/?");
}

}  // namespace pavlune
