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
    co_await qCoro(box.data(), &QDialog::finished);
    AlertResponse response = alertResponse(*box, request);
    box->deleteLater();
    co_return response;
}

}  // namespace pavlune
