#include "ui/windows/OpenSourceLicensesWindow.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization.h"
#include "text/LocalizedText.h"
#include "tools/OpenSourceLicense.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {


QPointer<OpenSourceLicensesView>& theWindow() {
    static QPointer<OpenSourceLicensesView> window;
    return window;
}

}  // namespace

OpenSourceLicensesView::OpenSourceLicensesView(QWidget* parent)
    : QWidget(parent), picker_(new QComboBox(this)), text_(new QPlainTextEdit(this)), close_(new QPushButton(this)) {
    setMinimumSize(600, 480);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* heading = new QLabel(qs(L("オープンソースライセンス")), this);
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.5);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    auto* explanation = new QLabel(qs(L("パヴルンで使用しているオープンソースソフトウェアのライセンス情報です。")), this);
    explanation->setWordWrap(true);
    explanation->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(explanation);

    for (const OpenSourceLicense& license : OpenSourceLicense::all()) {
        picker_->addItem(qs(license.title), qs(license.fileName));
    }
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout->addWidget(picker_, 0, Qt::AlignLeft);

    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->document()->setDocumentMargin(12);
    layout->addWidget(text_, 1);

    auto* row = new QHBoxLayout();
    row->addStretch(1);
    close_->setText(qs(L("閉じる")));
    close_->setDefault(true);
    close_->setAutoDefault(true);
    row->addWidget(close_);
    layout->addLayout(row);

    connect(picker_, &QComboBox::currentIndexChanged, this, [this] { showSelected(); });
    connect(close_, &QPushButton::clicked, this, &OpenSourceLicensesView::closeRequested);
    showSelected();
}

QString OpenSourceLicensesView::selection() const { return picker_->currentData().toString(); }

void OpenSourceLicensesView::setSelection(const QString& fileName) {
    const int index = picker_->findData(fileName);
    if (index >= 0) picker_->setCurrentIndex(index);
}

void OpenSourceLicensesView::showSelected() {
    const std::string wanted = selection().toStdString();
    for (const OpenSourceLicense& license : OpenSourceLicense::all()) {
        if (license.fileName == wanted) {
            text_->setPlainText(qs(license.text()));
            return;
        }
    }
    text_->clear();
}

void OpenSourceLicensesWindow::show() {
    QPointer<OpenSourceLicensesView>& window = theWindow();
    if (window.isNull()) {
        window = new OpenSourceLicensesView();
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->setWindowTitle(qs(L("オープンソースライセンス")));
        window->resize(760, 620);
        ui::centreOnScreen(*window);
        QObject::connect(window.data(), &OpenSourceLicensesView::closeRequested, window.data(), &QWidget::close);
        ui::closeOnEscape(window);
    }
    window->show();
    window->raise();
    window->activateWindow();
}

OpenSourceLicensesView* OpenSourceLicensesWindow::window() { return theWindow().data(); }

}  // namespace pavlune
