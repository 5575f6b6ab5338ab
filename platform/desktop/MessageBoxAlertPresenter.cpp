/*
 * Shows alerts as message boxes and suspends each caller until its box finishes. Boxes being
 * awaited are listed in open_, through which dismissAll() can end them with a mark that present()
 * turns into a dismissed response.
 */
#include "MessageBoxAlertPresenter.h"

#include <QCoro/QCoroSignal>
#include <QMessageBox>
#include <QPointer>
#include <QVariant>

#include "MessageBoxAlertLayout.h"

namespace pavlune {
namespace {

// Set on a box the program closes, so its answer is no button.
constexpr const char* dismissedProperty = "pavluneDismissed";

}  // namespace

QCoro::Task<AlertResponse> MessageBoxAlertPresenter::present(AlertRequest request) {
    QPointer<QMessageBox> box = makeAlertBox(request);
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
    box->raise();
    box->activateWindow();
    open_.append(box);
    co_await qCoro(box.data(), &QDialog::finished);
    open_.removeAll(box);
    AlertResponse response;
    if (box->property(dismissedProperty).toBool()) {
        response.button = -1;
        response.dismissed = true;
    } else {
        response = alertResponse(*box, request);
    }
    box->deleteLater();
    co_return response;
}

void MessageBoxAlertPresenter::dismissAll() {
    // Iterates over a copy because reject() can resume present(), which removes its box from
    // open_.
    const QList<QPointer<QMessageBox>> open = open_;
    for (const QPointer<QMessageBox>& box : open) {
        if (!box) continue;
        // Must precede reject(), since present() reads the mark as soon as it resumes.
        box->setProperty(dismissedProperty, true);
        box->reject();
    }
}

}  // namespace pavlune
