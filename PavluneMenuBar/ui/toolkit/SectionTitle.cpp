#include "ui/toolkit/SectionTitle.h"

#include "ui/toolkit/Toolkit.h"

namespace pavlune::ui {

SectionTitle::SectionTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(ui::font(17, QFont::Bold));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
}

}  // namespace pavlune::ui
