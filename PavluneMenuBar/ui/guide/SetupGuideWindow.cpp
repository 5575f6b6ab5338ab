#include "ui/guide/SetupGuideWindow.h"

#include <QKeyEvent>
#include <QVBoxLayout>

#include "Localization.h"
#include "app/AppModel.h"
#include "ui/guide/SetupGuideView.h"

namespace pavlune {

SetupGuideWindow::SetupGuideWindow(AppModel& model, std::function<void()> showAgreement, QWidget* parent,
                                   SetupGuideStep initialStep)
    : QDialog(parent), model_(model) {
    setWindowTitle(QString::fromStdString(L("最初のセットアップ")));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setSizeGripEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new SetupGuideView(model, initialStep, [this] { close(); }, std::move(showAgreement), this);
    layout->addWidget(view_);
    setMinimumSize(900, 640);
    resize(980, 700);
    // Closing in any way (the window's button, finishing) ends in finished().
    connect(this, &QDialog::finished, this, [this] { emit closed(model_.guideFinished); });
}

void SetupGuideWindow::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace pavlune
