#include "ui/toolkit/SignInButton.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Localization.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

SignInButton::SignInButton(SignInStarter starter, QWidget* parent) : QWidget(parent), starter_(std::move(starter)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(QString::fromStdString(L("Appleでサインイン")), this);
    button->setIcon(ui::symbolIcon("key", button->palette().color(QPalette::ButtonText)));
    layout->addWidget(button);
    layout->addStretch();
    button_ = button;
    // Anchored on the button's own window: the desktop's key window is often none (focus
    // stealing prevention, Wayland), which would make a dead button.
    connect(button, &QPushButton::clicked, this, [this] {
        if (starter_) starter_(window());
    });
}

}  // namespace pavlune
