#include "MessageBoxAlertPresenter.h"

#include <QCoro/QCoroSignal>
#include <QMessageBox>
#include <QPointer>


#include "MessageBoxAlertLayout.h"

namespace pavlune {

QCoro::Task<AlertResponse> MessageBoxAlertPresenter::present(AlertRequest request) {
    QPointer<QMessageBox> box = makeAlertBox(request);
    box->setWindowModality(Qt::ApplicationModal);
    box->open();
    box->raise();
    box->activateWindow();
    open_.append(box);
    co_await qCoro(box.data(), &QDialog::finished);
    open_.removeAll(box);
    AlertResponse response = alertResponse(*box, request);
    box->deleteLater();
    co_return response;
}

void MessageBoxAlertPresenter::dismissAll() {
    const QList<QPointer<QMessageBox>> open = open_;
    for (const QPointer<QMessageBox>& box : open) {
        if (box) box->reject();
    }
}

}  // namespace pavlune
