#include "async/ResumeLater.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace pavlune {

void resumeLater(std::coroutine_handle<> coroutine) {
    QCoreApplication* app = QCoreApplication::instance();
    Q_ASSERT_X(app, "resumeLater", "needs a QCoreApplication");
    QMetaObject::invokeMethod(app, [coroutine] { coroutine.resume(); }, Qt::QueuedConnection);
}

}  // namespace pavlune
