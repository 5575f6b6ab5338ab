#include "text/DocumentFileNames.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <QString>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "Localization.h"

namespace pavlune {

namespace {

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// A character that must not reach a file name as it is.
bool replaced(UChar32 c, bool leading) {
    if (c == '/' || c == ':' || c == '\\') return true;
    if (isLineBreak(c)) return true;
    // NUL, the other C0 and C1 controls and DEL.
    if (u_charType(c) == U_CONTROL_CHAR) return true;
    return leading && c == '.';
}

// Whether nothing at all is at `path`; a dangling link counts as something.
bool nothingAt(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return false;
    // Any other failure (a folder we cannot search) is left for the export to report.
    return true;
}

}  // namespace

std::string DocumentFileNames::safeFileName(std::string_view title) {
    QString trimmed = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())).trimmed();
    if (trimmed.isEmpty()) trimmed = QString::fromStdString(L("パヴルンドキュメント"));
    const std::u16string_view utf16(reinterpret_cast<const char16_t*>(trimmed.utf16()),
                                    static_cast<std::size_t>(trimmed.size()));
    const icu::UnicodeString text(false, utf16.data(), static_cast<int32_t>(utf16.size()));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string result;
    if (U_FAILURE(status)) return "_";
    characters->setText(text);
    int32_t start = characters->first();
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; start = end, end = characters->next()) {
        // Every code point counts: a prepended character joins the next one into its cluster.
        std::string piece;
        UChar32 previous = U_SENTINEL;
        for (int32_t at = start; at < end; at = text.moveIndex32(at, 1)) {
            const UChar32 c = text.char32At(at);
            if (previous == '\r' && c == '\n') continue;  // a CR LF pair is one character
            previous = c;
            if (replaced(c, at == 0)) {
                piece += '_';
            } else {
                text.tempSubStringBetween(at, text.moveIndex32(at, 1)).toUTF8String(piece);
            }
        }
        if (result.size() + piece.size() > maxBaseBytes) break;
        result += piece;
    }
    // Only a single character longer than the whole limit leaves nothing.
    return result.empty() ? safeFileName("") : result;
}

std::filesystem::path DocumentFileNames::uniquePDFURL(const std::filesystem::path& folder, std::string_view title,
                                                      std::set<std::string>& used) {
    const std::string base = safeFileName(title);
    std::string candidate = base + ".pdf";
    for (long long counter = 2;; ++counter) {
        const std::string lower = QString::fromStdString(candidate).toLower().toStdString();
        if (!used.contains(lower) && nothingAt(folder / candidate)) {
            used.insert(lower);
            return folder / candidate;
        }
        candidate = base + " (" + std::to_string(counter) + ").pdf";
    }
}

}  // namespace pavlune
