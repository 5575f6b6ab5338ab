#include "ui/panel/GuideSection.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/panel/TroubleshootingCard.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"

namespace pavlune {

using namespace panel;

GuideSection::GuideSection(ControlPanelSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* column = sectionColumn(this);
    column->addWidget(new ui::SectionTitle(lt("ガイド"), this));
    auto* setup = new ui::Card(lt("最初のセットアップ"), ui::ColorRole::accent, this);
    setup->addWidget(text(lt("セットアップガイドや、うまくいかないときの対処法をご案内します。"), setup));
    QPushButton* open = button(lt("セットアップガイドを開く"), setup);
    setup->addWidget(open);
    connect(open, &QPushButton::clicked, this, [this] {
        if (source_) source_->openGuide();
    });
    column->addWidget(setup);
    column->addWidget(new TroubleshootingCard(source, this));
}

}  // namespace pavlune
