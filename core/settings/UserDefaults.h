#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Json.h"

class QSettings;
class QString;

namespace pavlune {

// The user's preferences file: an INI file through QSettings, one flat list of keys.
//
// Every value is written as a text that reads back as the same value: "true"/"false", the
// shortest decimal text of a number, an ISO 8601 UTC date, a JSON object as one text. Never
// Qt's opaque "@Variant" forms, and keys are fixed names (a "/" in a key would make an INI group).
//
// A stored value that does not read as the asked type reads as absent and stays in the file
// until its key is written; unknown keys stay too. QSettings drops the lines it cannot parse
// when it rewrites a file, so a file with such lines is first copied once to "<file>.damaged".
//
// Safe to call from any thread. A write is read back at once but reaches the file on the next turn
// of the event loop of the thread that made this object (QSettings' own deferred sync), and at
// the latest when it is destroyed: the keys written in one turn cost one rewrite of the file,
// not one rewrite and disk sync each. Writing the value a key already holds writes nothing.
class UserDefaults {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit UserDefaults(std::filesystem::path file);
    ~UserDefaults();
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // $XDG_CONFIG_HOME/Pavlune/Pavlune.conf.
    static std::filesystem::path defaultPath();
    const std::filesystem::path& path() const noexcept { return path_; }

    // Whether the key holds anything, readable or not.
    bool contains(std::string_view key) const;

    // "true" or "false" in any letter case, or a number (true when it is not 0).
    std::optional<bool> boolValue(std::string_view key) const;
    // Finite decimal text ("1.5", "-2", "1e+22"); "nan", "inf" and "1,5" are no numbers.
    std::optional<double> doubleValue(std::string_view key) const;
    // Any single text (a stored number reads as its text).
    std::optional<std::string> stringValue(std::string_view key) const;
    // ISO 8601 with a zone designator or offset, such as "2024-06-10T12:34:56.789Z"; read to the
    // millisecond.
    std::optional<TimePoint> dateValue(std::string_view key) const;
    // A text holding one JSON object.
    std::optional<Json> objectValue(std::string_view key) const;

    void setBool(std::string_view key, bool value);
    // Throws std::invalid_argument for a value that is not finite, which has no text to read back.
    void setDouble(std::string_view key, double value);
    void setString(std::string_view key, std::string_view value);
    // Stored in UTC to the millisecond.
    void setDate(std::string_view key, TimePoint value);
    // Throws std::invalid_argument when `value` is not a JSON object.
    void setObject(std::string_view key, const Json& value);
    void remove(std::string_view key);

private:
    std::optional<std::string> text(std::string_view key) const;
    void write(std::string_view key, const QString* value);

    std::filesystem::path path_;
    mutable std::mutex lock_;
    std::unique_ptr<QSettings> settings_;
    bool damaged_ = false;  // QSettings found lines it cannot parse and has not rewritten yet
};

}  // namespace pavlune
