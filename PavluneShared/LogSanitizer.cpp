#include "LogSanitizer.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace pavlune::LogSanitizer {

static_assert(failurePlaceholder.size() <= 15, "must fit std::string's inline buffer");

namespace {

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

struct CompiledRules {
    std::vector<Rule> secrets;     // applied before the writer's home becomes "~"
    std::vector<Rule> otherHomes;  // applied after it
    bool valid = false;
};

Rule compileRule(const char16_t* pattern, const char16_t* replacement, UErrorCode& status) {
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(
        icu::RegexPattern::compile(icu::UnicodeString(pattern), 0, where, status));
    return Rule{std::move(compiled), icu::UnicodeString(replacement)};
}

CompiledRules compileRules() {
    CompiledRules rules;
    UErrorCode status = U_ZERO_ERROR;
    // Order matters: a JSON web token sent as a bearer token is caught by the first rule.
    rules.secrets.push_back(compileRule(uR"((?i)(bearer|basic)\s+[A-Za-z0-9\-._~+/]+=*)",
                                        u"$1 <redacted>", status));
    rules.secrets.push_back(compileRule(uR"(eyJ[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]+\.[A-Za-z0-9_\-]*)",
                                        u"<jwt-redacted>", status));
    rules.secrets.push_back(compileRule(
        uR"re((?i)("?(access_token|refresh_token|id_token|identity_token|identityToken|authorizationCode|authorization_code|client_secret|code|secret|authSecret|password)"?\s*[:=]\s*)"?[^"\s,&}]+"?)re",
        u"$1<redacted>", status));
    rules.secrets.push_back(compileRule(uR"re((https?://[^\s?"]+)\?[^\s"]*)re",
                                        u"$1?<query-redacted>", status));
    rules.secrets.push_back(compileRule(uR"((ipps?://)[^/@\s:]+:[^/@\s]+@)",
                                        u"$1<credentials-redacted>@", status));
    rules.otherHomes.push_back(compileRule(uR"(/Users/[^/\s]+)", u"/Users/<user>", status));
    rules.otherHomes.push_back(compileRule(uR"(/home/[^/\s]+)", u"/home/<user>", status));
    rules.valid = U_SUCCESS(status);
    return rules;
}

const CompiledRules& compiledRules() {
    static const CompiledRules rules = compileRules();
    return rules;
}

// Some inputs make these patterns backtrack quadratically (thousands of "eyJ" without a dot).
// The limit counts engine work, not wall time, so it is the same on every machine; it allows
// several times what any linear scan of the text needs, so only such inputs hit it.
int32_t timeLimitFor(const icu::UnicodeString& text) {
    return 1000 + text.length() / 100;
}

// Replaces every match in `text`. Done by hand rather than with replaceAll, which stops silently
// at a time-out and leaves the rest of the text as it was.
bool applyRule(const Rule& rule, icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString result;
    {
        std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(text, status));
        if (U_FAILURE(status) || !matcher) return false;
        matcher->setTimeLimit(timeLimitFor(text), status);
        while (U_SUCCESS(status) && matcher->find(status)) {
            matcher->appendReplacement(result, rule.replacement, status);
        }
        if (U_FAILURE(status)) return false;
        matcher->appendTail(result);
    }
    if (result.isBogus()) return false;
    text = std::move(result);
    return true;
}

bool continuesName(UChar32 c) {
    return u_isalnum(c) || c == u'.' || c == u'_' || c == u'-';
}

// Literal, case-sensitive replacement of the home path with "~", only where it stands as a whole
// path: "/home/al" must not turn "/home/alice" into "~ice", and with the home "/root" the path
// "/tmp/x/root/a" is another folder, not "/tmp/x~/a".
bool replaceOwnHome(icu::UnicodeString& text) {
    const std::string homeBytes = homeDirectory();
    if (homeBytes.empty()) return true;
    const icu::UnicodeString home = icu::UnicodeString::fromUTF8(homeBytes);
    if (home.isBogus()) return false;
    if (home.length() <= 1) return true;

    icu::UnicodeString result;
    int32_t copied = 0;
    int32_t from = 0;
    for (int32_t at = text.indexOf(home, from); at >= 0; at = text.indexOf(home, from)) {
        const int32_t end = at + home.length();
        const bool insideName = at > 0 && (continuesName(text.char32At(at - 1)) || text.charAt(at - 1) == u'/');
        if (insideName || (end < text.length() && continuesName(text.char32At(end)))) {
            from = at + 1;
            continue;
        }
        result.append(text, copied, at - copied).append(u'~');
        copied = end;
        from = end;
    }
    if (copied == 0) return true;
    result.append(text, copied, text.length() - copied);
    if (result.isBogus()) return false;
    text = std::move(result);
    return true;
}

std::string redact(std::string_view input) {
    const CompiledRules& rules = compiledRules();
    if (!rules.valid || input.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(failurePlaceholder);
    }
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(input.data(), static_cast<int32_t>(input.size())));
    if (text.isBogus()) return std::string(failurePlaceholder);

    for (const Rule& rule : rules.secrets) {
        if (!applyRule(rule, text)) return std::string(failurePlaceholder);
    }
    if (!replaceOwnHome(text)) return std::string(failurePlaceholder);
    for (const Rule& rule : rules.otherHomes) {
        if (!applyRule(rule, text)) return std::string(failurePlaceholder);
    }

    std::string output;
    text.toUTF8String(output);
    return output;
}

}  // namespace

std::string homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        std::string path = home;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return {};
    }
    std::string path = found->pw_dir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void prepare() noexcept { sanitize("Bearer prepared /home/prepared"); }

std::string sanitize(std::string_view text) noexcept {
    try {
        return redact(text);
    } catch (...) {
        return std::string(failurePlaceholder);
    }
}

}  // namespace pavlune::LogSanitizer
