#include "ui/downloader/SignInPrompt.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Localization.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

SignInPrompt::SignInPrompt(SignInStarter starter, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    auto* text = ui::makeLabel(QString::fromStdString(L("Appleでサインインしてください。")), ui::TextStyle::body, this);
    text->setAlignment(Qt::AlignHCenter);
    layout->addWidget(text);
    button_ = new SignInButton(std::move(starter), this);
    // The button row keeps its natural width, centred.
    button_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch();
}

}  // namespace pavlune
