#pragma once

#include "AlertPresenter.h"

class QMessageBox;

namespace pavlune {

// The message box of a request, not yet shown: every text plain, the buttons in the request's
// order, ampersands shown as they are rather than taken as shortcut marks.
QMessageBox* makeAlertBox(const AlertRequest& request);
// What the box answered once closed.
AlertResponse alertResponse(const QMessageBox& box, const AlertRequest& request);

}  // namespace pavlune
