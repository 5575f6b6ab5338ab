#include "ui/toolkit/AnalyticsConsentToggle.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "reporting/AnalyticsChoice.h"
#include "reporting/AnalyticsConsentPrompt.h"

namespace pavlune {

AnalyticsConsentToggle::AnalyticsConsentToggle(AnalyticsChoice& choice, QWidget* parent)
    : QWidget(parent), choice_(&choice), checkBox_(new QCheckBox(this)), caption_(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // A checkbox's text is never markup; '&' would mark a shortcut.
    checkBox_->setText(AnalyticsConsentPrompt::checkboxTitle().replace(QLatin1Char('&'), QStringLiteral("&&")));
    checkBox_->setChecked(choice.share());
    layout->addWidget(checkBox_);

    caption_->setTextFormat(Qt::PlainText);
    caption_->setText(AnalyticsConsentPrompt::caption());
    caption_->setWordWrap(true);
    QFont small = caption_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    caption_->setFont(small);
    caption_->setForegroundRole(QPalette::PlaceholderText);
    caption_->setContentsMargins(20, 0, 0, 0);
    layout->addWidget(caption_);

    connect(checkBox_, &QCheckBox::toggled, this, [this](bool checked) {
        if (choice_) choice_->setShare(checked);
    });
    connect(&choice, &AnalyticsChoice::shareChanged, checkBox_, &QCheckBox::setChecked);
}

}  // namespace pavlune
