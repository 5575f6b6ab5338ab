/*
 * Tests translation from three sides: formatting and lookup with real catalogs, the .mo loader
 * with files assembled in memory and then damaged, and a scan that compares the keys in the
 * sources with the PO files. moFile feeds the loader tests. collectKeys and keysInSources gather
 * the L calls, readPo gathers the translations, and the coverage test joins the two and reports
 * the problems both sides collected. The catalog folder comes from an environment variable shared
 * by the whole process, which some tests set anew. The tests that read PO files need
 * PAVLUNE_TEST_SOURCE_DIR to name the source root.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppLanguage.h"
#include "Localization.h"
#include "MessageCatalog.h"
#include "PavluneBuildConfig.h"
#include "PavluneConstants.h"
#include "ScopedVariable.h"
#include "TestFiles.h"
#include "TestFolder.h"

using namespace pavlune;
namespace fs = std::filesystem;

namespace {

// Serves as a lookup key and as a probe for the source scan, which fails if it does not meet this
// text. It has to stay a literal inside an L call in one of the scanned folders.
constexpr std::string_view testPrintKey = "パヴルン テスト印刷";

// Lookups in this program read the catalogs built with this tree, never installed ones. Set
// before any test runs, since each catalog is read once per process.
class BuildTreeCatalogs : public ::testing::Environment {
public:
    // The final 0 means no overwrite, so a folder already set in the environment is kept.
    void SetUp() override { ::setenv("PAVLUNE_LOCALE_DIR", build::buildLocaleDirectory, 0); }
};
// The initializer registers the environment during static initialization, ahead of the tests.
// Googletest takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const buildTreeCatalogs =
    ::testing::AddGlobalTestEnvironment(new BuildTreeCatalogs);

// ---- .mo files made by hand, for the loader's own tests ----

void putWord(std::string& bytes, std::size_t offset, std::uint32_t value, bool bigEndian) {
    // Little endian puts the low byte first and big endian puts it last: at i = 0 the shift is 0
    // or 24, so 0x950412de starts with de or with 95. The four bytes are overwritten in place, so
    // the string must already reach past offset + 3.
    for (std::size_t i = 0; i < 4; ++i) {
        const unsigned shift = bigEndian ? 8 * (3 - i) : 8 * i;
        bytes[offset + i] = static_cast<char>((value >> shift) & 0xff);
    }
}

// A GNU .mo file: 28-byte header, the two descriptor tables, then the NUL-terminated strings.
std::string moFile(const std::vector<std::pair<std::string, std::string>>& entries, bool bigEndian = false) {
    const auto count = static_cast<std::uint32_t>(entries.size());
    const std::uint32_t originals = 28;
    const std::uint32_t translations = originals + 8 * count;
    // Header and tables are laid out first, so that descriptors can be filled in while the strings
    // are appended behind them. With two entries the translation table starts at 28 + 16 = 44 and
    // the strings at 60. Words not written below stay 0, among them the revision at offset 4.
    std::string bytes(translations + 8 * count, '\0');
    putWord(bytes, 0, 0x950412de, bigEndian);
    putWord(bytes, 8, count, bigEndian);
    putWord(bytes, 12, originals, bigEndian);
    putWord(bytes, 16, translations, bigEndian);
    // A descriptor is a length and then an offset. The length leaves out the closing NUL but
    // counts a NUL inside the text, which is how one entry carries several plural forms. The
    // offset must be taken before the text is appended, while bytes.size() is still where the text
    // will start.
    auto addString = [&](std::size_t descriptor, const std::string& text) {
        putWord(bytes, descriptor, static_cast<std::uint32_t>(text.size()), bigEndian);
        putWord(bytes, descriptor + 4, static_cast<std::uint32_t>(bytes.size()), bigEndian);
        bytes += text;
        bytes += '\0';
    };
    // Entries keep the order given and are not sorted. The loader must therefore find a key
    // wherever it stands: one test puts 印刷 before "%@ 件", although % is the smaller byte.
    for (std::uint32_t i = 0; i < count; ++i) addString(originals + 8 * i, entries[i].first);
    for (std::uint32_t i = 0; i < count; ++i) addString(translations + 8 * i, entries[i].second);
    return bytes;
}

// ---- the keys the code uses, and the catalogs' entries ----

struct SourceKey {
    std::string key;
    // The file and line of the L call, as "file:line", for failure messages.
    std::string where;
    bool plural = false;  // called with a count: L(key, count, {...})
};

// The size of c picks one to four bytes: a lead byte with the top bits, then bytes of six bits
// each. U+00E9 takes two: 0xc0 | 3 gives c3, and 0x80 | 0x29 gives a9.
void appendUTF8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// One double-quoted literal starting at text[pos] (C and PO share these escapes). Moves pos past
// the closing quote; absent when unterminated or an escape is not understood.
std::optional<std::string> quoted(std::string_view text, std::size_t& pos) {
    std::string out;
    // Works on a copy of the position. On failure pos still points at the opening quote, so the
    // caller can report that place and choose where to go on.
    std::size_t i = pos + 1;
    while (i < text.size() && text[i] != '"') {
        // A literal may not cross a line end, so a missing quote fails on its own line instead of
        // swallowing the lines after it.
        if (text[i] == '\n') return std::nullopt;
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        const char e = text[i++];
        static const std::map<char, char> simple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'a', '\a'},
                                                    {'b', '\b'}, {'f', '\f'}, {'v', '\v'}, {'\\', '\\'},
                                                    {'"', '"'},  {'\'', '\''}, {'?', '?'}};
        if (auto it = simple.find(e); it != simple.end()) {
            out += it->second;
        } else if (e >= '0' && e <= '7') {
            unsigned value = static_cast<unsigned>(e - '0');
            // An octal escape has at most three digits, one of them already read: \1234 is \123
            // followed by the character 4.
            for (int n = 0; n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n) {
                value = value * 8 + static_cast<unsigned>(text[i++] - '0');
            }
            out += static_cast<char>(value);
        } else if (e == 'x' || e == 'u' || e == 'U') {
            const std::size_t digits = e == 'u' ? 4 : e == 'U' ? 8 : 2;
            // Checked once for all the digits, so the loop below can index without a test of its
            // own.
            if (i + digits > text.size()) return std::nullopt;
            std::uint32_t value = 0;
            for (std::size_t n = 0; n < digits; ++n) {
                const char d = text[i++];
                if (!std::isxdigit(static_cast<unsigned char>(d))) return std::nullopt;
                value = value * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(d))
                                                                    ? d - '0'
                                                                    : std::tolower(static_cast<unsigned char>(d)) - 'a' + 10);
            }
            if (e == 'x') {
                out += static_cast<char>(value);
            } else {
                appendUTF8(out, value);
            }
        } else {
            return std::nullopt;
        }
    }
    if (i >= text.size()) return std::nullopt;
    pos = i + 1;
    return out;
}

// The cast matters for UTF-8 text: where char is signed its bytes are negative, and std::isalnum
// does not accept such values.
bool isIdentifier(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Returns text.size() when nothing but white space is left, so callers compare before they index.
// Line ends count as space, which lets collectKeys join literals written on separate lines.
std::size_t skipSpace(std::string_view text, std::size_t i) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// The keys of the L("...") calls in one C++ file: the literal (adjacent literals joined) that is
// the call's first argument. Comments, other literals (with encoding prefixes) and raw strings
// are stepped over.
void collectKeys(std::string_view src, const std::string& file, std::vector<SourceKey>& keys,
                 std::vector<std::string>& problems) {
    auto where = [&](std::size_t at) {
        return file + ":" + std::to_string(1 + std::count(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    };
    // Steps over the ordinary literal at src[i]; false when it is not understood.
    auto skipLiteral = [&](std::size_t& i) {
        // Success has already moved i past the closing quote. After a failure i is still on the
        // opening one, so it is moved to the line's end below; otherwise the loop would meet the
        // same quote forever.
        if (quoted(src, i)) return true;
        problems.push_back(where(i) + ": string literal not understood");
        i = std::min(src.find('\n', i), src.size());
        return false;
    };
    // Every branch below moves i forward or leaves the loop. Comments are tested before quotes and
    // words, so an L("...") inside a comment is not taken for a call, and a literal is stepped
    // over whole, so a // inside it starts no comment.
    std::size_t i = 0;
    while (i < src.size()) {
        const char c = src[i];
        if (src.substr(i, 2) == "//") {
            i = std::min(src.find('\n', i), src.size());
        } else if (src.substr(i, 2) == "/*") {
            const std::size_t end = src.find("*/", i + 2);
            i = end == std::string_view::npos ? src.size() : end + 2;
        } else if (c == '"') {
            skipLiteral(i);
        } else if (c == '\'') {
            // A character literal such as '"' has to be stepped over, or its quote would open a
            // string. An escape moves two characters, so the quote in '\'' does not end the
            // literal early.
            ++i;
            while (i < src.size() && src[i] != '\'' && src[i] != '\n') i += src[i] == '\\' ? 2 : 1;
            ++i;
        } else if (isIdentifier(c)) {
            // A whole word (or number, with its digit separators).
            const std::size_t word = i;
            // In a number the ' is a digit separator. Taken as the start of a character literal,
            // the one in 1'000 would hide the code after it, up to the next ' or the line's end.
            const bool number = std::isdigit(static_cast<unsigned char>(c));
            while (i < src.size() && (isIdentifier(src[i]) || (number && src[i] == '\''))) ++i;
            // Comparing the whole word keeps a name such as QL from matching through its last
            // letter.
            const std::string_view name = src.substr(word, i - word);
            const bool quoteFollows = i < src.size() && src[i] == '"';
            if (quoteFollows && (name == "R" || name == "uR" || name == "u8R" || name == "UR" || name == "LR")) {
                const std::size_t open = src.find('(', i + 1);
                if (open == std::string_view::npos) break;
                // The text between the quote and the parenthesis is the raw string's delimiter:
                // R"x( closes at )x" and at no earlier quote. Without this, quotes inside the raw
                // text would put the scan out of step.
                const std::string terminator = ")" + std::string(src.substr(i + 1, open - i - 1)) + "\"";
                const std::size_t end = src.find(terminator, open);
                i = end == std::string_view::npos ? src.size() : end + terminator.size();
            } else if (quoteFollows && (name == "u" || name == "u8" || name == "U" || name == "L")) {
                // The quote touches the word, so this L is the prefix of a wide literal and not a
                // call.
                skipLiteral(i);
            } else if (name == "L") {
                // j looks ahead while i stays behind the word. When this turns out not to be a key
                // call, as with L(variable), the scan goes on from there and still sees what the
                // parentheses hold.
                std::size_t j = skipSpace(src, i);
                if (j < src.size() && src[j] == '(' && (j = skipSpace(src, j + 1)) < src.size() && src[j] == '"') {
                    std::string key;
                    bool understood = true;
                    // Adjacent literals form one key, as they do for the compiler: "連結" and "した"
                    // on the next line give 連結した. A literal that cannot be read ends the loop
                    // through understood, since quoted leaves j where it was.
                    while (understood && j < src.size() && src[j] == '"') {
                        const auto part = quoted(src, j);
                        understood = part.has_value();
                        if (understood) key += *part;
                        j = skipSpace(src, j);
                    }
                    if (understood) {
                        bool plural = false;
                        // The start of the second argument tells the two forms apart: a brace
                        // opens the list of values, as in L(key, {x}), and anything else is taken
                        // for a count, as in L(key, count, {x}).
                        if (j < src.size() && src[j] == ',') {
                            const std::size_t next = skipSpace(src, j + 1);
                            plural = next < src.size() && src[next] != '{';
                        }
                        keys.push_back({key, where(word), plural});
                        // Goes on after the key, so its literals are not stepped over a second
                        // time.
                        i = j;
                    } else {
                        problems.push_back(where(word) + ": key literal not understood");
                    }
                }
            }
        } else {
            ++i;
        }
    }
}

// Every L("...") key in the program folders' sources, tests and build folders left out.
std::vector<SourceKey> keysInSources(const fs::path& root, std::vector<std::string>& problems) {
    std::vector<SourceKey> keys;
    for (const char* folder : {"PavluneShared", "ipp", "printer-daemon", "printer-setup", "downloader-launcher", "core",
                               "PavluneMenuBar", "platform"}) {
        // A folder that does not exist is passed over without a problem being recorded.
        if (!fs::is_directory(root / folder)) continue;
        for (auto it = fs::recursive_directory_iterator(root / folder); it != fs::recursive_directory_iterator(); ++it) {
            const std::string name = it->path().filename().string();
            if (it->is_directory()) {
                // This stops the descent into the folder, and the next ++it goes on to its
                // sibling. It has to be called before that increment. The names are matched at any
                // depth, and "build" is a prefix, so build-debug is left out too.
                if (name == "tests" || name.starts_with("build") || name.starts_with(".")) it.disable_recursion_pending();
                continue;
            }
            const auto extension = it->path().extension();
            if (!it->is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
            collectKeys(readTextFile(it->path()), fs::relative(it->path(), root).string(), keys, problems);
        }
    }
    return keys;
}

struct PoEntry {
    std::string msgid;   // with "context\x04" in front when the entry has a context, as msgfmt stores it
    std::string msgstr;  // msgstr, or msgstr[0] of a plural entry
    std::vector<std::string> pluralForms;  // msgstr[1] on, of a plural entry
    bool plural = false;
    bool fuzzy = false;
    // The line of the entry's first keyword: msgctxt when it has one, otherwise msgid.
    int line = 0;
};

// The entries of a PO file (header entry included). Obsolete "#~" entries are left out.
std::vector<PoEntry> readPo(const fs::path& file, std::vector<std::string>& problems) {
    // A file that cannot be opened gives no entries and records no problem. The coverage test
    // notices through its check that the catalog is not empty.
    std::ifstream stream(file);
    std::vector<PoEntry> entries;
    PoEntry entry;
    std::string context;
    // Where quoted text is appended. A line that begins with a quote continues the string named
    // last, so this has to outlive the line that set it. Null means that no string is open, and a
    // quoted line is then reported.
    std::string* target = nullptr;
    bool inEntry = false;
    // Kept outside entry because the "#, fuzzy" line comes before its msgid, while the previous
    // entry is still open. finish leaves it alone, and the entry that starts next takes it over
    // and clears it.
    bool nextFuzzy = false;
    bool sawMsgstr = false;
    auto finish = [&] {
        if (inEntry) {
            // The context is joined on here, not when it is read, because both it and the msgid
            // may run over several lines.
            if (!context.empty()) entry.msgid = context + '\x04' + entry.msgid;
            entries.push_back(entry);
        }
        entry = PoEntry{};
        context.clear();
        target = nullptr;
        inEntry = sawMsgstr = false;
    };
    std::string line;
    // Takes the text of msgid_plural, which is not needed, so that its continuation lines still
    // have a target.
    std::string ignored;
    int number = 0;
    while (std::getline(stream, line)) {
        ++number;
        const std::string where = file.filename().string() + ":" + std::to_string(number);
        const std::size_t start = skipSpace(line, 0);
        if (start == line.size()) continue;
        if (line[start] == '#') {
            if (line.compare(start, 2, "#,") == 0 && line.find("fuzzy") != std::string::npos) nextFuzzy = true;
            // Obsolete "#~" lines leave here as well, so their keywords cannot start an entry.
            continue;
        }
        std::size_t pos = start;
        if (line[start] != '"') {
            const std::size_t space = line.find_first_of(" \t", start);
            const std::string keyword = line.substr(start, space - start);
            pos = skipSpace(line, space == std::string::npos ? line.size() : space);
            // A msgid starts a new entry unless a msgctxt has just done so: then inEntry is set
            // but no msgstr has been seen, and the msgid joins that entry. After a msgstr the next
            // msgid starts afresh.
            if (keyword == "msgctxt" || (keyword == "msgid" && (!inEntry || sawMsgstr))) {
                finish();
                inEntry = true;
                entry.fuzzy = std::exchange(nextFuzzy, false);
                entry.line = number;
            }
            if (keyword == "msgctxt") {
                target = &context;
            } else if (keyword == "msgid") {
                target = &entry.msgid;
            } else if (keyword == "msgstr" || keyword == "msgstr[0]") {
                target = &entry.msgstr;
                sawMsgstr = true;
            } else if (keyword == "msgid_plural") {
                entry.plural = true;
                target = &ignored;
            } else if (keyword.starts_with("msgstr[")) {
                // Adding a form may move the earlier ones in memory. target is set to the new
                // string in the same step, so it does not keep pointing at an old place.
                target = &entry.pluralForms.emplace_back();
            } else {
                problems.push_back(where + ": unknown keyword " + keyword);
                continue;
            }
        }
        if (target == nullptr || pos >= line.size() || line[pos] != '"') {
            problems.push_back(where + ": expected a quoted string");
            continue;
        }
        // Moves pos past the closing quote, so the check below can refuse other text after it.
        const auto text = quoted(line, pos);
        if (!text || skipSpace(line, pos) != line.size()) {
            problems.push_back(where + ": string not understood");
            continue;
        }
        *target += *text;
    }
    // No keyword follows the last entry to close it, so it is stored here.
    finish();
    return entries;
}

// The arguments a format's placeholders take, as 1-based positions ("%@" counts on from the
// previous "%@", "%n$@" names n), sorted. A translation may reorder its arguments but must use
// the same ones as its key, as often.
std::vector<std::size_t> placeholderArguments(std::string_view format) {
    std::vector<std::size_t> arguments;
    // Counts the plain "%@" alone; a numbered placeholder does not move it. In "%2$@ %@" the
    // second one therefore names argument 1.
    std::size_t next = 0;
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%') continue;
        // The pair is skipped together, so its second percent sign cannot open a placeholder:
        // "%%@" uses no argument.
        if (format[i + 1] == '%') {
            ++i;
        } else if (format[i + 1] == '@') {
            arguments.push_back(++next);
            ++i;
        } else {
            std::size_t j = i + 1;
            std::size_t position = 0;
            // Reading stops once the number reaches a million, so it cannot overflow. If digits
            // are still left, the character at j is not $ and the text is not counted as a
            // placeholder.
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && position < 1000000) {
                position = position * 10 + static_cast<std::size_t>(format[j++] - '0');
            }
            if (j > i + 1 && j + 1 < format.size() && format[j] == '$' && format[j + 1] == '@') {
                arguments.push_back(position);
                i = j + 1;
            }
        }
    }
    std::sort(arguments.begin(), arguments.end());
    return arguments;
}

}  // namespace

TEST(Localization, FormatSubstitutesOnlyItsOwnPlaceholders) {
    struct Case {
        const char* format;
        std::vector<std::string_view> arguments;
        const char* expected;
    };
    // Positions count from 1, so 0 names no argument, just as 3 names none when one is given. The
    // 23-digit position exceeds 64 bits and must also give nothing, not wrap round to an argument
    // that exists.
    const Case cases[] = {
        {"%@ と %@", {"A", "B"}, "A と B"},
        {"%2$@ / %1$@ / %2$@", {"A", "B"}, "B / A / B"},
        {"100%%", {}, "100%"},
        {"%@%%", {"5"}, "5%"},
        {"%%@", {"A"}, "%@"},
        // Too few arguments: the placeholder is left out, nothing past the arguments is read.
        {"%@ and %@", {"A"}, "A and "},
        {"[%3$@]", {"A"}, "[]"},
        {"[%0$@]", {"A"}, "[]"},
        {"[%99999999999999999999999$@]", {"A"}, "[]"},
        {"%@", {}, ""},
        // Arguments are inserted as they are, never expanded again.
        {"<%@>", {"%@ %1$@ %%"}, "<%@ %1$@ %%>"},
        {"%@ %@", {"%@", "x"}, "%@ x"},
        // A percent sign that starts no placeholder of ours stays.
        {"50% off", {}, "50% off"},
        {"end %", {"A"}, "end %"},
        {"%d %s %1$d %1$", {"A"}, "%d %s %1$d %1$"},
        {"", {"A"}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Localization::format(c.format, c.arguments), c.expected) << c.format;
    }
}

TEST(Localization, UnknownKeyComesBackAsItself) {
    for (AppLanguage language : AppLanguage::allCases) {
        EXPECT_EQ(Localization::lookup("翻訳のない文 %@", language), "翻訳のない文 %@") << language.rawValue();
    }
    // An unknown key is still formatted: below, 山田 goes in for "%@" and 3 for "%2$@".
    EXPECT_EQ(L("翻訳のない文"), "翻訳のない文");
    EXPECT_EQ(L("%@ さんの %2$@ 件", {"山田", "3"}), "山田 さんの 3 件");
}

TEST(Localization, RealCatalogsFollowTheCurrentLanguage) {
    const std::pair<AppLanguage::Value, const char*> titles[] = {
        {AppLanguage::japanese, "パヴルン テスト印刷"},
        {AppLanguage::english, "Brelwick Test Print"},
        {AppLanguage::german, "Brelwick-Testdruck"},
        {AppLanguage::french, "Impression de test Brelwick"},
        {AppLanguage::traditionalChinese, "Brelwick 測試列印"},
        {AppLanguage::malay, "Cetakan Ujian Brelwick"},
    };
    for (const auto& [language, title] : titles) {
        EXPECT_EQ(Localization::lookup(testPrintKey, language), title);
    }
    {
        // LANGUAGE is a list in order of preference. There is no catalog for en_GB as such, so its
        // region has to be dropped before de is considered; otherwise the German title would come
        // back.
        const ScopedVariable language("LANGUAGE", "en_GB:de");
        EXPECT_EQ(L(testPrintKey), "Brelwick Test Print");
    }
    {
        const ScopedVariable language("LANGUAGE", "de_AT.UTF-8");
        EXPECT_EQ(PavluneConstants::testPrintTitle(), "Brelwick-Testdruck");
    }
}

TEST(Localization, CatalogFolderCanBeOverridden) {
    const ScopedVariable directory("PAVLUNE_LOCALE_DIR", "/somewhere/else");
    // The folder does not exist, and the path still comes back: the override is taken without
    // looking for the file.
    EXPECT_EQ(Localization::catalogFile(AppLanguage::traditionalChinese), "/somewhere/else/zh-Hant.mo");
    ::unsetenv("PAVLUNE_LOCALE_DIR");
    const fs::path chosen = Localization::catalogFile(AppLanguage::french);
    const fs::path installed = fs::path(build::localeDirectory) / "fr.mo";
    // Without the override an installed catalog is preferred and the build tree is the fallback.
    // Which one applies depends on the machine, so the expected path is worked out here.
    EXPECT_EQ(chosen, fs::is_regular_file(installed) ? installed : fs::path(build::buildLocaleDirectory) / "fr.mo");
}

TEST(MessageCatalog, ReadsBothByteOrders) {
    // The two-form translation gives its length, 6 + 1 + 8 = 15, because a string built from a
    // bare pointer would stop at the NUL between the forms.
    const std::vector<std::pair<std::string, std::string>> entries = {
        {"", "Content-Type: text/plain; charset=UTF-8\n"},
        {"印刷", "Print"},
        {"%@ 件", "%@ items"},
        {"1 枚\0%@ 枚", std::string("1 page\0%@ pages", 15)},
        {"未翻訳", ""},
    };
    for (bool bigEndian : {false, true}) {
        const MessageCatalog catalog = MessageCatalog::parse(moFile(entries, bigEndian));
        // Three of the five entries count: the header, whose key is empty, and the entry with an
        // empty translation are left out, and the last two checks show that neither can be found.
        EXPECT_EQ(catalog.size(), 3u);
        EXPECT_EQ(catalog.find("印刷"), "Print");
        EXPECT_EQ(catalog.find("%@ 件"), "%@ items");
        EXPECT_EQ(catalog.find("1 枚"), "1 page");
        EXPECT_FALSE(catalog.find("未翻訳"));
        EXPECT_FALSE(catalog.find(""));
    }
}

TEST(MessageCatalog, ReadsEachPluralForm) {
    using namespace std::string_literals;
    // The s suffix keeps the NUL inside each string. "%@ book\0"s thus holds two forms, the second
    // of them empty.
    const MessageCatalog catalog = MessageCatalog::parse(moFile({
        {"%@ 枚\0%@ 枚"s, "%@ page\0%@ pages"s},
        {"%@ 冊\0%@ 冊"s, "%@ book\0"s},
        {"印刷", "Print"},
    }));
    EXPECT_EQ(catalog.find("%@ 枚"), "%@ page");
    // Form 0 is the text that find returns; the higher indexes reach the forms after each NUL.
    EXPECT_EQ(catalog.findPlural("%@ 枚", 0), "%@ page");
    EXPECT_EQ(catalog.findPlural("%@ 枚", 1), "%@ pages");
    EXPECT_FALSE(catalog.findPlural("%@ 枚", 2));
    // An empty form is no translation; nor is a plural form of an entry without any.
    EXPECT_EQ(catalog.findPlural("%@ 冊", 0), "%@ book");
    EXPECT_FALSE(catalog.findPlural("%@ 冊", 1));
    EXPECT_FALSE(catalog.findPlural("印刷", 0));
}

TEST(MessageCatalog, DamagedFileReadsAsEmpty) {
    const std::string good = moFile({{"印刷", "Print"}, {"保存", "Save"}});
    ASSERT_EQ(MessageCatalog::parse(good).size(), 2u);
    // Each entry has two descriptors of 8 bytes, 16 in all, so the strings start at 60.
    const std::size_t strings = 28 + 2 * 16;  // where the string data begins

    // Changes a copy, so each row below has exactly one damaged word. The value is written in
    // little endian, as moFile wrote good.
    auto patched = [&](std::size_t offset, std::uint32_t value) {
        std::string bytes = good;
        putWord(bytes, offset, value, false);
        return bytes;
    };
    // The patched words are the revision at 4, the count at 8, the table offsets at 12 and 16, and
    // the first key's length and offset at 28 and 32. Offset 52 holds the length of the last
    // translation, as that table starts at 44. "Save" starts five bytes before the end, so a
    // length of 6 runs one byte over.
    const std::pair<const char*, std::string> damaged[] = {
        {"empty", ""},
        {"header cut short", good.substr(0, 27)},
        {"string data cut off", good.substr(0, strings + 3)},
        {"wrong magic", patched(0, 0x12345678)},
        {"unknown major revision", patched(4, 0x00020000)},
        {"count past the end", patched(8, 0xffffffff)},
        {"table offset past the end", patched(12, 0xfffffff0)},
        {"translation table past the end", patched(16, static_cast<std::uint32_t>(good.size()) - 4)},
        {"string length past the end", patched(28, 0xffffffff)},
        {"string offset past the end", patched(28 + 4, 0xffffffff)},
        {"string ends one past the end", patched(28 + 16 + 8, 6)},  // "Save" and its NUL end the file
    };
    for (const auto& [what, bytes] : damaged) {
        // One bad entry empties the whole catalog: the size must be 0, not 1 for the entry that is
        // still intact.
        EXPECT_EQ(MessageCatalog::parse(bytes).size(), 0u) << what;
    }

    // The same through a file, and a file that is not there or not a file at all.
    const TestFolder folder;
    const fs::path file = folder.path() / "de.mo";
    // Index 9 is the row whose string offset is past the end, so a row added before it changes
    // which file is written. The stream is a temporary and closes at the end of this statement,
    // before load reads the file.
    std::ofstream(file, std::ios::binary) << damaged[9].second;
    EXPECT_EQ(MessageCatalog::load(file).size(), 0u);
    EXPECT_EQ(MessageCatalog::load(folder.path() / "missing.mo").size(), 0u);
    EXPECT_EQ(MessageCatalog::load(folder.path()).size(), 0u);
}

TEST(MessageCatalog, CorruptCatalogLeavesKeysUntranslated) {
    const TestFolder folder;
    // A little-endian magic and revision 0, then a count of 0xffffffff, and the file ends there.
    // The length 12 is given because the text contains NULs.
    std::ofstream(folder.path() / "ms.mo", std::ios::binary) << std::string("\xde\x12\x04\x95\0\0\0\0\xff\xff\xff\xff", 12);
    const ScopedVariable directory("PAVLUNE_LOCALE_DIR", folder.path().c_str());
    // Loads the file directly instead of through lookup, which may already hold the Malay catalog
    // from an earlier test.
    const MessageCatalog catalog = MessageCatalog::load(Localization::catalogFile(AppLanguage::malay));
    EXPECT_EQ(catalog.size(), 0u);
    EXPECT_FALSE(catalog.find(testPrintKey));
}

// The Plural-Forms header of a catalog: its "nplurals=N; plural=EXPR;" text; empty when it has none.
std::string pluralFormsHeader(const std::vector<PoEntry>& entries) {
    for (const PoEntry& entry : entries) {
        if (!entry.msgid.empty()) continue;
        const std::size_t start = entry.msgstr.find("Plural-Forms:");
        if (start == std::string::npos) return {};
        // 13 is the length of "Plural-Forms:".
        const std::size_t from = skipSpace(entry.msgstr, start + 13);
        return entry.msgstr.substr(from, entry.msgstr.find('\n', from) - from);
    }
    return {};
}

// Every key the code uses has a translation in every catalog, with the same placeholders in each
// of its forms; a key used with a count has a plural entry with as many forms as the catalog's
// language has. ja.po is the source language's catalog: an entry with an empty msgstr is enough
// there, as the key itself is the Japanese text; elsewhere an empty or fuzzy msgstr counts as
// missing.
TEST(Localization, CatalogsCoverEveryKeyInTheCode) {
    const char* root = std::getenv("PAVLUNE_TEST_SOURCE_DIR");
    // Has to stop the test, since a path cannot be built from a null pointer.
    ASSERT_NE(root, nullptr) << "PAVLUNE_TEST_SOURCE_DIR is not set";
    std::vector<std::string> problems;
    const std::vector<SourceKey> keys = keysInSources(root, problems);
    // A scan that found nothing would leave no keys to check and let the test pass, so this and
    // the next check ask for a known key and for a plural one.
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const SourceKey& k) { return k.key == testPrintKey; }))
        << "the scan did not find the test page title";
    EXPECT_TRUE(std::any_of(keys.begin(), keys.end(), [](const SourceKey& k) { return k.plural; }))
        << "the scan found no text with a count";

    for (AppLanguage language : AppLanguage::allCases) {
        const fs::path file = fs::path(root) / "resources" / "translations" / (std::string(language.rawValue()) + ".po");
        const bool sourceLanguage = language == AppLanguage::japanese;
        const std::vector<PoEntry> entries = readPo(file, problems);
        const std::string header = pluralFormsHeader(entries);
        // Tells apart one form and two. A catalog whose language has three forms would need a
        // further case here.
        const std::size_t forms = header.starts_with("nplurals=2;") ? 2 : 1;
        std::map<std::string, PoEntry, std::less<>> catalog;
        for (PoEntry entry : entries) {
            if (entry.msgid.empty()) continue;  // the header
            // For Japanese a fuzzy text is dropped but the entry stays, since the key is the text.
            // In the other languages the next line skips the entry, and its key is then reported
            // as having no translation.
            if (entry.fuzzy && sourceLanguage) entry.msgstr.clear();
            if ((entry.fuzzy || entry.msgstr.empty()) && !sourceLanguage) continue;
            const auto where = file.filename().string() + ":" + std::to_string(entry.line);
            std::vector<std::string> texts{entry.msgstr};
            texts.insert(texts.end(), entry.pluralForms.begin(), entry.pluralForms.end());
            for (const std::string& text : texts) {
                // The key is the measure for each form, the singular included: "1 page" for "%@ 枚"
                // is reported because it drops the argument. A changed order passes, as "%2$@
                // %1$@" and "%@ %@" both give 1, 2. Empty forms are left to the next check.
                if (!text.empty() && placeholderArguments(entry.msgid) != placeholderArguments(text)) {
                    problems.push_back(where + ": placeholders differ from the key's: \"" + text + "\"");
                }
            }
            if (entry.plural && !sourceLanguage &&
                (texts.size() != forms || std::any_of(texts.begin(), texts.end(), [](auto& t) { return t.empty(); }))) {
                problems.push_back(where + ": " + std::to_string(forms) + " plural forms wanted");
            }
            // When a msgid occurs twice the first entry is kept, though both have been through the
            // checks above.
            catalog.emplace(entry.msgid, entry);
        }
        EXPECT_FALSE(catalog.empty()) << file;
        for (const SourceKey& key : keys) {
            // An entry with a context is stored with the context in front, so it does not stand in
            // for a plain key.
            const auto found = catalog.find(key.key);
            if (found == catalog.end()) {
                problems.push_back(key.where + ": \"" + key.key + "\" has no translation in " + file.filename().string());
            } else if (key.plural && !found->second.plural) {
                problems.push_back(key.where + ": \"" + key.key + "\" is used with a count but has no plural entry in " +
                                   file.filename().string());
            }
        }
    }
    // Reported together at the end, so that one run shows the gaps in every language.
    for (const std::string& problem : problems) ADD_FAILURE() << problem;
}

// The form a count takes is the one each catalog's own header says: the lookup's rule and the
// header's formula agree for every count a text may show.
TEST(Localization, PluralFormsFollowEachCatalogsHeader) {
    const char* root = std::getenv("PAVLUNE_TEST_SOURCE_DIR");
    ASSERT_NE(root, nullptr) << "PAVLUNE_TEST_SOURCE_DIR is not set";
    // The formulas our languages use, as gettext evaluates them.
    const std::map<std::string, std::size_t (*)(std::int64_t)> formulas = {
        {"nplurals=1; plural=0;", [](std::int64_t) -> std::size_t { return 0; }},
        {"nplurals=2; plural=(n != 1);", [](std::int64_t n) -> std::size_t { return n != 1; }},
        {"nplurals=2; plural=(n > 1);", [](std::int64_t n) -> std::size_t { return n > 1; }},
    };
    for (AppLanguage language : AppLanguage::allCases) {
        SCOPED_TRACE(std::string(language.rawValue()));
        std::vector<std::string> problems;
        const std::string header = pluralFormsHeader(
            readPo(fs::path(root) / "resources" / "translations" / (std::string(language.rawValue()) + ".po"), problems));
        const auto formula = formulas.find(header);
        // The header must match one of the formulas to the letter, spaces included. The assertion
        // ends the test before the end iterator could be used below.
        ASSERT_NE(formula, formulas.end()) << "Plural-Forms: " << header;
        for (std::int64_t n = 0; n <= 1000; ++n) ASSERT_EQ(Localization::pluralForm(language, n), formula->second(n)) << n;
    }

    // A real text in each kind of language.
    EXPECT_EQ(Localization::lookup("%@項目", 1, AppLanguage::english), "%@ item");
    EXPECT_EQ(Localization::lookup("%@項目", 0, AppLanguage::english), "%@ items");
    // Zero is where the two rules part: n != 1 picks the plural in English, n > 1 the singular in
    // French.
    EXPECT_EQ(Localization::lookup("%@項目", 0, AppLanguage::french), "%@ élément");
    EXPECT_EQ(Localization::lookup("%@項目", 2, AppLanguage::french), "%@ éléments");
    EXPECT_EQ(Localization::lookup("%@項目", 2, AppLanguage::japanese), "%@項目");
    EXPECT_EQ(Localization::lookup("翻訳のない文 %@", 2, AppLanguage::german), "翻訳のない文 %@");
}

TEST(Localization, SourceScanFindsKeysAsTheCompilerSeesThem) {
    const std::string source = R"cpp(
        // L("in a comment") /* L("also") */
        auto a = L("一つ目");
        auto b = pavlune::L ( "連結"
                              "した" , {x});
        auto c = QL("not ours") + L(variable) + "L(\"inside a literal\")";
        auto d = L("\"引用\" \u00e9\n");
        auto e = R"x(L("raw"))x" + uR"(")" + u8"\"" + LR"y()y";
        char f = '"'; int h = 1'000; auto g = L("最後");
        auto i = L("%@件", count, {text});
    )cpp";
    std::vector<SourceKey> keys;
    std::vector<std::string> problems;
    collectKeys(source, "x.cpp", keys, problems);
    EXPECT_TRUE(problems.empty());
    std::vector<std::string> found;
    for (const SourceKey& k : keys) found.push_back(k.key);
    EXPECT_EQ(found, (std::vector<std::string>{"一つ目", "連結した", "\"引用\" \xc3\xa9\n", "最後", "%@件"}));
    EXPECT_EQ(keys.front().where, "x.cpp:3");
    // The comma in the joined key's call is followed by a brace, so "%@件", which is given a count,
    // is the one plural key.
    for (const SourceKey& k : keys) EXPECT_EQ(k.plural, k.key == "%@件") << k.key;

    // The numbered ones give 2 and 1, "%%" is passed over with its @ left as text, and the plain
    // "%@" starts its own count at 1: sorted, 1, 1, 2.
    EXPECT_EQ(placeholderArguments("%2$@ %1$@ %%@ %@"), (std::vector<std::size_t>{1, 1, 2}));
}
