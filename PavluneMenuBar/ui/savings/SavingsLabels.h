#pragma once

// The texts and labels the savings views share.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace pavlune {

// The page count in the decimal style of the application's language: "1,234".
std::string pageCountText(std::int64_t pages);

namespace savings_labels {

QString qs(const std::string& text);
// The localised text of `key`, with its arguments put in.
QString lt(std::string_view key);
QString lt(std::string_view key, std::initializer_list<std::string_view> arguments);
// The same in the plural form for `count`.
QString lt(std::string_view key, std::int64_t count, std::initializer_list<std::string_view> arguments);

// A body text in the secondary colour.
QLabel* secondary(const QString& text, QWidget* parent);
// A body text in bold.
QLabel* bold(const QString& text, QWidget* parent);
// A large figure in the accent colour, on one line.
QLabel* figure(QWidget* parent);
// A vertical layout without margins.
QVBoxLayout* column(QWidget* widget, int spacing);

}  // namespace savings_labels
}  // namespace pavlune
