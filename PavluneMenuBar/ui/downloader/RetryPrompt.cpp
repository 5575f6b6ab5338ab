#include "ui/downloader/RetryPrompt.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

RetryPrompt::RetryPrompt(const QString& message, std::function<void()> retry, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->addStretch();
    message_ = ui::makeLabel(message, ui::TextStyle::body, this);
    message_->setAlignment(Qt::AlignHCenter);
    ui::setTextColor(message_, ui::ColorRole::secondaryText);
    layout->addWidget(message_);
    button_ = new QPushButton(QString::fromStdString(L("もう一度読み込む")), this);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
    layout->addStretch();
    connect(button_, &QPushButton::clicked, this, [retry = std::move(retry)] {
        if (retry) retry();
    });
}

void RetryPrompt::setMessage(const QString& message) {
    message_->setText(message);
    message_->setVisible(!message.isEmpty());
}

}  // namespace pavlune
