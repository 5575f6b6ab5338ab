#include "ui/guide/GuideItem.h"

#include <QLabel>
#include <QVBoxLayout>

#include "ui/toolkit/Toolkit.h"

namespace pavlune {

GuideItem::GuideItem(const QString& title, std::optional<QString> text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    title_ = ui::makeLabel(title, ui::TextStyle::headline, this);
    title_->setTextFormat(Qt::PlainText);
    layout->addWidget(title_);
    if (text) {
        text_ = ui::makeLabel(*text, ui::TextStyle::body, this);
        text_->setTextFormat(Qt::PlainText);
        layout->addWidget(text_);
    }
}

}  // namespace pavlune
