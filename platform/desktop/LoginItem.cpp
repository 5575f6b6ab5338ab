/*
 * Manages the desktop entry that starts the program at login. registerProgram() builds the wanted
 * text, compares it with the snapshot() of the file on disk and writes only when they differ and
 * the user has not turned the entry off. snapshot() and restore() form a pair around a removal:
 * take the first before unregister(), pass its result to the second to undo it. Nothing is cached,
 * so each call works out the path from the environment and looks at the disk again.
 */
#include "LoginItem.h"

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "AtomicFile.h"
#include "Error.h"
#include "FileRead.h"
#include "Localization.h"
#include "UniqueFd.h"

namespace pavlune::LoginItem {

namespace {

std::filesystem::path configHome() {
    // A relative value is ignored as if unset, since the entry would otherwise land under the
    // current working directory. HOME has no fallback, so a relative one throws.
    if (const char* value = ::secure_getenv("XDG_CONFIG_HOME"); value != nullptr && value[0] == '/') return value;
    const char* home = ::secure_getenv("HOME");
    if (home == nullptr || home[0] != '/') throw std::runtime_error("HOME is not set");
    return std::filesystem::path(home) / ".config";
}

// Exec's own quoting, then the escaping every string value of the format gets.
std::string execValue(const std::string& program) {
    std::string quoted = "\"";
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    // The second pass also doubles the backslashes the first one added: /opt/a$b% is first quoted
    // as "/opt/a\$b%" and ends as "/opt/a\\$b%%". The doubled percent sign keeps it from being
    // read as a field code.
    for (const char c : quoted) {
        if (c == '\\') value += "\\\\";
        else if (c == '%') value += "%%";
        else value += c;
    }
    return value;
}

// A string value of the format: backslash and the control characters it names escaped.
std::string stringValue(std::string_view text) {
    std::string value;
    for (const char c : text) {
        if (c == '\\') value += "\\\\";
        else if (c == '\n') value += "\\n";
        else if (c == '\t') value += "\\t";
        else if (c == '\r') value += "\\r";
        else value += c;
    }
    return value;
}

// The product's name in each interface language: English for Name itself, the others only where
// they differ from it, under the locale names desktop entries use.
std::string nameLines() {
    static constexpr std::string_view productKey = "パヴルン";
    const std::string english = Localization::lookup(productKey, AppLanguage::english);
    std::string lines = "Name=" + stringValue(english) + "\n";
    for (const AppLanguage language : AppLanguage::allCases) {
        const std::string name = Localization::lookup(productKey, language);
        // A language without a line of its own falls back to the plain Name.
        if (name == english) continue;
        lines += "Name[" + std::string(language.localeName()) + "]=" + stringValue(name) + "\n";
    }
    return lines;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::filesystem::path entryPath() { return configHome() / "autostart" / "pavlune-menubar.desktop"; }

std::string entryText(const std::filesystem::path& program) {
    const std::string path = program.string();
    if (!program.is_absolute()) throw std::invalid_argument("the program path is not absolute");
    // A newline in the path would end the Exec line and start a new key. The bytes are taken as
    // unsigned because a UTF-8 byte such as 0xE3 would be negative as a signed char and fail the
    // test below 0x20.
    for (const unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) throw std::invalid_argument("the program path holds a control character");
    }
    return "[Desktop Entry]\n"
           "Type=Application\n"
           + nameLines() +
           "Exec=" + execValue(path) + " " + std::string(startArgument) + "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool isTurnedOff(const std::string& text) {
    bool inMainGroup = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        // A last line without a newline is still read; start then becomes size + 1, which ends the
        // loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(std::string_view(text).substr(start, end - start));
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            // Keys count only under the main group, so a Hidden=true in some other group does not
            // turn the entry off.
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = trimmed(std::string_view(line).substr(equals + 1));
        // Blanks around the equals sign are trimmed, so "Hidden = true" matches; the comparison is
        // case-sensitive, so "True" does not.
        if (key == "Hidden" && value == "true") return true;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
    }
    return false;
}

void registerProgram(const std::filesystem::path& program) {
    // Built first, so an unusable program path throws before the disk is touched.
    const std::string wanted = entryText(program);
    const std::optional<std::string> current = snapshot();
    // An entry that names an old program path differs from the wanted text and is replaced, unless
    // it is turned off.
    if (current && (*current == wanted || isTurnedOff(*current))) return;
    const auto path = entryPath();
    std::filesystem::create_directories(path.parent_path());
    writeFileAtomically(path, wanted, 0644);
}

void unregister() {
    const auto path = entryPath();
    std::error_code error;
    // A missing entry sets no error, so only a real failure reaches the throw.
    std::filesystem::remove(path, error);
    if (error) throw std::system_error(error, "cannot remove the autostart entry");
    syncFolderOf(path);
}

std::optional<std::string> snapshot() {
    const auto path = entryPath();
    std::error_code error;
    // The link itself is examined, not its target: a dangling link counts as present and then
    // fails at the open, instead of passing for no entry.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, error))) return std::nullopt;
    // A FIFO planted there would otherwise stop the launch until something writes to it; readAll
    // then refuses anything but a plain file.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) throw SystemError(errno, "cannot open the autostart entry");
    return readAll(fd.get(), 1 << 20, "the autostart entry");
}

void restore(const std::optional<std::string>& saved) {
    // No saved text means there was no entry, so going back to that state is a removal. Saved text
    // is written without the turned-off check, so a disabled entry comes back disabled.
    if (!saved) {
        unregister();
        return;
    }
    const auto path = entryPath();
    std::filesystem::create_directories(path.parent_path());
    writeFileAtomically(path, *saved, 0644);
}

}  // namespace pavlune::LoginItem
