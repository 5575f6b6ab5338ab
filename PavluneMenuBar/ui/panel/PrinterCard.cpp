#include "ui/panel/PrinterCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"

namespace pavlune {

using namespace panel;

QString printerStatusText(const ControlPanelSource& source) {
    switch (source.printerProblem()) {
    case PrinterProblem::queueMissing: return lt("見つかりません");
    case PrinterProblem::printServiceNotAnswering: return lt("印刷サービスが応答しません");
    case PrinterProblem::daemonStopped: return lt("サービスが停止しています");
    case PrinterProblem::daemonNotAnswering: return lt("プリンターサービスが応答しません");
    case PrinterProblem::none: break;
    }
    return lt("利用できます");
}

PrinterCard::PrinterCard(ControlPanelSource& source, QWidget* parent)
    : ui::Card(lt("プリンター"), ui::ColorRole::accent, parent), source_(&source) {
    name_ = labelledRow(lt("プリンター名"), contentLayout(), this);
    status_ = labelledRow(lt("状態"), contentLayout(), this);
    auto* row = new QWidget(this);
    QHBoxLayout* layout = buttonRow(row);
    testPrint_ = button(lt("テスト印刷"), row);
    layout->addWidget(testPrint_);
    QPushButton* guide = button(lt("最初のセットアップ"), row);
    layout->addWidget(guide);
    layout->addStretch();
    addWidget(row);
    connect(testPrint_, &QPushButton::clicked, this, [this] {
        if (source_) source_->runTestPrint();
    });
    connect(guide, &QPushButton::clicked, this, [this] {
        if (source_) source_->openGuide();
    });
    connect(&source, &ControlPanelSource::changed, this, &PrinterCard::refresh);
    refresh();
}

void PrinterCard::refresh() {
    if (!source_) return;
    name_->setText(qs(source_->printerName()));
    status_->setText(printerStatusText(*source_));
    testPrint_->setEnabled(source_->printerInstalled() && source_->isSignedIn());
}

}  // namespace pavlune
