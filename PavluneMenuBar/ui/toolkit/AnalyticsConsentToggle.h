#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace pavlune {

class AnalyticsChoice;

// The consent as a checkbox with its caption, bound to a choice: checking the box sets the
// choice, and a change of the choice (from anywhere) checks or unchecks the box.
class AnalyticsConsentToggle final : public QWidget {
    Q_OBJECT
public:
    explicit AnalyticsConsentToggle(AnalyticsChoice& choice, QWidget* parent = nullptr);

    QCheckBox* checkBox() const { return checkBox_; }
    QLabel* caption() const { return caption_; }

private:
    QPointer<AnalyticsChoice> choice_;
    QCheckBox* checkBox_;
    QLabel* caption_;
};

}  // namespace pavlune
