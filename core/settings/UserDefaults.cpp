/*
 * Stores preferences as plain text in an INI file through QSettings. Typed getters fetch the text
 * of a key through one locked reader and convert it afterwards; typed setters build the text first
 * and pass it to one locked writer, which also handles removal. The mutex is not recursive, so a
 * method that holds it must not call another that locks. The writer also decides whether a change
 * is needed and whether a damaged file must be copied first.
 */
#include "settings/UserDefaults.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

#include <QDateTime>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "settings/ApplicationFolders.h"

namespace pavlune {

namespace {

// The size is passed along because a string_view need not end in a terminator.
QString qtKey(std::string_view key) { return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())); }

std::optional<double> readNumber(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end test refuses trailing
    // text. It does accept "nan" and "inf", hence the separate test for a finite value.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Only the first argument is folded, and only its ASCII letters, so the second must already be
// lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view lowerCase) {
    if (text.size() != lowerCase.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lowerCase[i]) return false;
    }
    return true;
}

}  // namespace

UserDefaults::UserDefaults(std::filesystem::path file)
    : path_(std::move(file)),
      settings_(std::make_unique<QSettings>(QString::fromStdString(path_.string()), QSettings::IniFormat)) {
    // Remembered for the first real change, when write copies the file before QSettings replaces
    // it.
    damaged_ = settings_->status() == QSettings::FormatError;
}

// Defined here because the header only forward-declares QSettings, and unique_ptr needs the
// complete type to delete it.
UserDefaults::~UserDefaults() = default;

std::filesystem::path UserDefaults::defaultPath() { return ApplicationFolders::config() / "Pavlune.conf"; }

bool UserDefaults::contains(std::string_view key) const {
    const std::lock_guard guard(lock_);
    return settings_->contains(qtKey(key));
}

std::optional<std::string> UserDefaults::text(std::string_view key) const {
    const std::lock_guard guard(lock_);
    // A missing key gives an invalid QVariant, which the type test below also turns into nothing.
    const QVariant value = settings_->value(qtKey(key));
    // An INI line with an unquoted comma reads as a list: that is no single text.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString().toStdString();
}

std::optional<bool> UserDefaults::boolValue(std::string_view key) const {
    const std::optional<std::string> stored = text(key);
    if (!stored) return std::nullopt;
    if (equalsIgnoringCase(*stored, "true")) return true;
    if (equalsIgnoringCase(*stored, "false")) return false;
    // Other numeric text counts as well: "1" and "-2" are true, "0" and "0.0" are false, while
    // "yes" gives nothing.
    if (const std::optional<double> number = readNumber(*stored)) return *number != 0;
    return std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(std::string_view key) const {
    const std::optional<std::string> stored = text(key);
    return stored ? readNumber(*stored) : std::nullopt;
}

std::optional<std::string> UserDefaults::stringValue(std::string_view key) const { return text(key); }

std::optional<UserDefaults::TimePoint> UserDefaults::dateValue(std::string_view key) const {
    const std::optional<std::string> stored = text(key);
    if (!stored) return std::nullopt;
    const QDateTime date = QDateTime::fromString(QString::fromStdString(*stored), Qt::ISODateWithMs);
    // Without a designator Qt reads local time, which would move with the time zone.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime) return std::nullopt;
    return TimePoint(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

std::optional<Json> UserDefaults::objectValue(std::string_view key) const {
    const std::optional<std::string> stored = text(key);
    if (!stored) return std::nullopt;
    try {
        return json::parse(*stored, json::TopLevel::object);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

void UserDefaults::setBool(std::string_view key, bool value) {
    const QString text = value ? QStringLiteral("true") : QStringLiteral("false");
    // The writer uses the pointer only during the call, so the address of a local is enough.
    write(key, &text);
}

void UserDefaults::setDouble(std::string_view key, double value) {
    if (!std::isfinite(value)) throw std::invalid_argument("a preference number must be finite");
    // The shortest text of a double needs at most 24 characters, so the conversion cannot run out
    // of room.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);  // shortest exact text
    const QString text = QString::fromLatin1(buffer, result.ptr - buffer);
    write(key, &text);
}

void UserDefaults::setString(std::string_view key, std::string_view value) {
    const QString text = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
    write(key, &text);
}

void UserDefaults::setDate(std::string_view key, TimePoint value) {
    // floor rounds toward the past on both sides of 1970: half a millisecond before the epoch
    // becomes -1, where a duration_cast would give 0 and move the time forward.
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(value).time_since_epoch().count();
    // Qt::UTC writes "Z"; a UTC QTimeZone would write "+00:00".
    const QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
    write(key, &text);
}

void UserDefaults::setObject(std::string_view key, const Json& value) {
    // Checked before anything is written, so a refused value leaves the stored one in place.
    if (!value.is_object()) throw std::invalid_argument("a preference object must be a JSON object");
    const QString text = QString::fromStdString(json::dump(value));
    write(key, &text);
}

void UserDefaults::remove(std::string_view key) { write(key, nullptr); }

// A null value removes the key; otherwise the pointed-to text is stored. Comparison, copy and
// change happen under one lock, so no other thread's write can come between them.
void UserDefaults::write(std::string_view key, const QString* value) {
    const std::lock_guard guard(lock_);
    const QVariant stored = settings_->value(qtKey(key));
    // An unchanged value returns before the copy below, so it leaves a damaged file untouched. The
    // type test matters: a stored list is never taken as equal to a text, so writing a text over
    // it goes through.
    if (value != nullptr ? stored.typeId() == QMetaType::QString && stored.toString() == *value : !stored.isValid()) return;
    if (damaged_) {
        // QSettings is about to rewrite the file without the lines it could not parse.
        std::error_code ignored;
        std::filesystem::path copy = path_;
        copy += ".damaged";
        // The copy has to be made before the change is handed to QSettings, while the file still
        // holds the lines that could not be parsed. An older copy is replaced.
        std::filesystem::copy_file(path_, copy, std::filesystem::copy_options::overwrite_existing, ignored);
        // Clearing the flag limits the copy to once per object, so later writes do not replace it
        // with the rewritten file.
        damaged_ = false;
    }
    // No sync here: QSettings writes its file once for all the changes of this turn.
    if (value != nullptr) {
        settings_->setValue(qtKey(key), *value);
    } else {
        settings_->remove(qtKey(key));
    }
}

}  // namespace pavlune
