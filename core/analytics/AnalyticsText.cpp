#include "analytics/AnalyticsText.h"

#include <array>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

namespace pavlune::AnalyticsText {

namespace {

constexpr std::size_t maxCharacters = 100;
// Backtracking on a long run of letters or digits can take time that grows with the square of the
// text; a match engine that has run this long (in ICU's units of about 10,000 steps, a few
// milliseconds each) gives up, and the text is not sent.
constexpr int32_t matchTimeLimit = 1000;

// ICU syntax: \d and \S are Unicode-aware. The path pattern includes the Linux homes and mount
// points so no user name survives in "/home/<user>/…" or "/run/media/<user>/…".
constexpr std::array<const char16_t*, 6> patternTexts = {
    uR"([a-zA-Z][a-zA-Z0-9+.-]*://\S+)",
    uR"([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]{10,})",
    uR"([0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12})",
    uR"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})",
    uR"((?:~|/(?:Users|home|root|private|var|Volumes|media|run|Library|tmp))/\S*)",
    uR"(\d{6,})",
};

struct Patterns {
    std::array<std::unique_ptr<icu::RegexPattern>, patternTexts.size()> compiled;
};

const Patterns& patterns() {
    static const Patterns instance = [] {
        Patterns result;
        for (std::size_t i = 0; i < patternTexts.size(); ++i) {
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            result.compiled[i].reset(
                icu::RegexPattern::compile(icu::UnicodeString(patternTexts[i]), 0, where, status));
            if (U_FAILURE(status)) result.compiled[i].reset();
        }
        return result;
    }();
    return instance;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string scrub(std::string_view text) {
    icu::UnicodeString current = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    const icu::UnicodeString replacement(u"[x]");
    for (const auto& pattern : patterns().compiled) {
        // A pattern that failed to compile would let text through unredacted: send nothing.
        if (!pattern) return "[x]";
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(current, status));
        if (U_FAILURE(status) || !matcher) return "[x]";
        matcher->setTimeLimit(matchTimeLimit, status);
        if (U_FAILURE(status)) return "[x]";
        // Not replaceAll: it reports a time-out as the end of the matches and returns the rest of
        // the text unredacted.
        icu::UnicodeString next;
        while (matcher->find(status)) {
            matcher->appendReplacement(next, replacement, status);
            if (U_FAILURE(status)) return "[x]";
        }
        if (U_FAILURE(status)) return "[x]";
        matcher->appendTail(next);
        current = next;
    }
    return toUtf8(current);
}

std::string prefixGraphemes(std::string_view text, std::size_t count) {
    const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) return {};
    breaks->setText(unicode);
    int32_t end = breaks->first();
    for (std::size_t taken = 0; taken < count; ++taken) {
        const int32_t next = breaks->next();
        if (next == icu::BreakIterator::DONE) break;
        end = next;
    }
    return toUtf8(icu::UnicodeString(unicode, 0, end));
}

std::string limit(std::string_view text) {
    return prefixGraphemes(scrub(text), maxCharacters);
}

}  // namespace pavlune::AnalyticsText
