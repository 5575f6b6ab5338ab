#pragma once

// The texts and labels the savings views share.

#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "text/LocalizedText.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace pavlune {

// The page count in the decimal style of the application's language: "1,234".
std::string pageCountText(std::int64_t pages);

namespace savings_labels {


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
