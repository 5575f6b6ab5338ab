#include "app/EulaDocument.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <QString>

#include "InstalledRun.h"

namespace pavlune {
namespace {

// Far above any agreement text; a larger file is not one of ours.
constexpr std::uintmax_t maxFileBytes = 1024 * 1024;

std::optional<std::string> readUTF8(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size > maxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    // Strict: a round trip through UTF-16 changes any invalid sequence.
    if (QString::fromUtf8(text).toUtf8().toStdString() != text) return std::nullopt;
    return text;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string trim(const std::string& text, bool (*strip)(char)) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && strip(text[begin])) ++begin;
    while (end > begin && strip(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::filesystem::path EulaDocument::folder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::canonical("/proc/self/exe", error);
    if (!error && InstalledRun::isInstalledProgram(program))
        return program.parent_path().parent_path() / "share" / "pavlune" / "Legal" / "EULA";
    return std::filesystem::path(PAVLUNE_SOURCE_EULA_DIR);
}

EulaDocument EulaDocument::parse(std::string text) {
    // Every U+FEFF goes, not only a leading mark.
    for (std::size_t at = text.find("\xEF\xBB\xBF"); at != std::string::npos; at = text.find("\xEF\xBB\xBF", at))
        text.erase(at, 3);
    std::string lf;
    lf.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf.push_back(text[i]);
    }
    lf = trim(lf, isSpace);
    const std::size_t newline = lf.find('\n');
    EulaDocument document;
    document.title = trim(lf.substr(0, newline), [](char c) { return c == ' ' || c == '\t'; });
    if (document.title.empty()) document.title = "EULA";
    if (newline != std::string::npos) document.body = trim(lf.substr(newline + 1), isSpace);
    return document;
}

std::optional<EulaDocument> EulaDocument::load(AppLanguage language, const std::filesystem::path& folder) {
    for (const std::string_view name : {language.eulaFileName(), AppLanguage(AppLanguage::english).eulaFileName()}) {
        if (auto text = readUTF8(folder / std::string(name))) return parse(std::move(*text));
    }
    return std::nullopt;
}

}  // namespace pavlune
