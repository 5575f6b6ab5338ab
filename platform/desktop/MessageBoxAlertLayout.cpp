#include "MessageBoxAlertLayout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Localization.h"

namespace pavlune {
namespace {

// A button or checkbox title is shown as given: a single '&' would otherwise mark a shortcut.
QString literalMnemonic(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

QMessageBox::Icon iconOf(AlertStyle style) {
    switch (style) {
    case AlertStyle::warning: return QMessageBox::Warning;
    case AlertStyle::critical: return QMessageBox::Critical;
    case AlertStyle::question: return QMessageBox::Question;
    case AlertStyle::informational: break;
    }
    return QMessageBox::Information;
}

}  // namespace

QMessageBox* makeAlertBox(const AlertRequest& request) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    // Window managers show a title bar and find windows by it; an empty title would show the
    // program's file name. The product's name as the interface writes it.
    box->setWindowTitle(QString::fromStdString(L("パヴルン")));
    box->setIcon(iconOf(request.style));
    box->setTextFormat(Qt::PlainText);
    box->setText(request.message);
    box->setInformativeText(request.informativeText);
    // The informative label takes its format from its text unless told otherwise.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    // Action role for every button keeps them in the order given on every desktop style.
    for (qsizetype i = 0; i < request.buttons.size(); ++i) {
        QPushButton* button = box->addButton(literalMnemonic(request.buttons[i]), QMessageBox::ActionRole);
        button->setProperty("alertIndex", static_cast<int>(i));
        if (i == request.defaultButton) box->setDefaultButton(button);
        if (request.escapeButton && i == *request.escapeButton) box->setEscapeButton(button);
        if (request.destructiveButton && i == *request.destructiveButton) {
            button->setProperty("destructive", true);
            QPalette palette = button->palette();
            palette.setColor(QPalette::ButtonText, palette.color(QPalette::WindowText).lightness() < 128 ? QColor(0xd7, 0x00, 0x15)
                                                                                                        : QColor(0xff, 0x45, 0x3a));
            button->setPalette(palette);
        }
    }
    if (request.checkboxTitle) {
        auto* checkbox = new QCheckBox(literalMnemonic(*request.checkboxTitle), box);
        checkbox->setChecked(request.checkboxChecked);
        box->setCheckBox(checkbox);
    }
    return box;
}

AlertResponse alertResponse(const QMessageBox& box, const AlertRequest& request) {
    AlertResponse response;
    if (QAbstractButton* clicked = box.clickedButton(); clicked && clicked->property("alertIndex").isValid()) {
        response.button = clicked->property("alertIndex").toInt();
    } else {
        response.button = request.escapeButton.value_or(request.defaultButton);
    }
    response.checkboxChecked = box.checkBox() != nullptr && box.checkBox()->isChecked();
    return response;
}

}  // namespace pavlune
