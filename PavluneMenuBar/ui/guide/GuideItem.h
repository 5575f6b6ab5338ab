#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace pavlune {

// A numbered hint of a guide page: its title ("1. …") in the headline style and, when given, an
// explanation under it, 4 px apart. Both texts are already localised.
class GuideItem final : public QWidget {
    Q_OBJECT
public:
    GuideItem(const QString& title, std::optional<QString> text, QWidget* parent = nullptr);

    QLabel* titleLabel() const { return title_; }
    QLabel* textLabel() const { return text_; }

private:
    QLabel* title_;
    QLabel* text_ = nullptr;
};

}  // namespace pavlune
