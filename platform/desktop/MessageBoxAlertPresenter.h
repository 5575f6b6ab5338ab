#pragma once

#include <QList>
#include <QMessageBox>
#include <QPointer>

#include "AlertPresenter.h"

namespace pavlune {

// Alerts as application-modal message boxes, brought to the front as far as the window system
// lets a program do that.
class MessageBoxAlertPresenter final : public AlertPresenter {
public:
    QCoro::Task<AlertResponse> present(AlertRequest request) override;
    // Closes every open alert; each is answered at once as dismissed (no button, no checkbox),
    // never as a choice the user did not make. For the application's quit, which must not wait
    // on a question nobody will answer.
    void dismissAll();

private:
    QList<QPointer<QMessageBox>> open_;
};

}  // namespace pavlune
