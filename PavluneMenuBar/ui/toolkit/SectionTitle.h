#pragma once

#include <QLabel>
#include <QString>

namespace pavlune::ui {

// The heading of a section: title2, bold.
class SectionTitle : public QLabel {
    Q_OBJECT
public:
    explicit SectionTitle(const QString& text, QWidget* parent = nullptr);
};

}  // namespace pavlune::ui
