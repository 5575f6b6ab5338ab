#include "ui/panel/SettingsView.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include "ui/panel/AccountSection.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/GuideSection.h"
#include "ui/panel/HomeSection.h"
#include "ui/panel/InfoSection.h"
#include "ui/panel/LinksSection.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/savings/SavingsSection.h"
#include "ui/toolkit/LinkFailureNote.h"

namespace pavlune {

SettingsView::SettingsView(ControlPanelSource& source, std::optional<SettingsSection> section, QWidget* parent)
    : QWidget(parent), source_(&source), section_(section) {
    auto* split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    sidebar_ = new QListWidget(this);
    sidebar_->setFixedWidth(sidebarWidth);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSpacing(2);
    const QColor tint = ui::color(ui::ColorRole::accent, sidebar_);
    for (const SettingsSection::Value value : SettingsSection::allCases) {
        const SettingsSection each(value);
        // The selected row's icon in the highlighted text's colour, so it stays visible.
        QIcon icon = ui::symbolIcon(each.symbol(), tint);
        const QIcon selected = ui::symbolIcon(each.symbol(), sidebar_->palette().color(QPalette::HighlightedText));
        for (const QSize& size : selected.availableSizes()) icon.addPixmap(selected.pixmap(size), QIcon::Selected);
        auto* item = new QListWidgetItem(icon, qs(each.title()), sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(value));
    }
    // No section shows home, so its row is the current one (a list given focus would pick it anyway).
    sidebar_->setCurrentRow(static_cast<int>(SettingsSection::Value(section_.value_or(SettingsSection::home))));
    connect(sidebar_, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < static_cast<int>(SettingsSection::allCases.size()))
            select(SettingsSection::allCases[static_cast<std::size_t>(row)]);
    });
    split->addWidget(sidebar_);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Plain);
    separator->setFixedWidth(1);
    split->addWidget(separator);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll_);
    content->setMaximumWidth(maximumColumnWidth);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 24, 24, 24);
    column_->setSpacing(16);
    column_->addStretch();
    scroll_->setWidget(content);
    // A link of any section that could not be opened is told above the sections, in sight
    // wherever the section was scrolled to.
    auto* detail = new QVBoxLayout;
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    auto* note = new ui::LinkFailureNote(source.links(), this);
    note->setContentsMargins(24, 16, 24, 0);
    detail->addWidget(note);
    detail->addWidget(scroll_, 1);
    split->addLayout(detail, 1);

    build();
}

void SettingsView::select(SettingsSection section) {
    // No section is home already: nothing to build or log.
    if (section_.value_or(SettingsSection::home) == section) {
        section_ = section;
        return;
    }
    section_ = section;
    {
        const QSignalBlocker quiet(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(SettingsSection::Value(section)));
    }
    build();
    if (source_) source_->logScreen(section.analyticsScreen());
}

QWidget* SettingsView::makeSection(SettingsSection section) {
    ControlPanelSource& source = *source_;
    switch (SettingsSection::Value(section)) {
    case SettingsSection::home: return new HomeSection(source);
    case SettingsSection::savings: {
        QPointer<ControlPanelSource> guarded(&source);
        return new SavingsSection(source.savings(), [guarded](QWidget* anchor) {
            if (guarded) guarded->signIn(anchor);
        });
    }
    case SettingsSection::account: return new AccountSection(source);
    case SettingsSection::links: return new LinksSection(source);
    case SettingsSection::guide: return new GuideSection(source);
    case SettingsSection::info: return new InfoSection(source);
    }
    return new HomeSection(source);
}

void SettingsView::build() {
    if (!source_) return;
    // The old section goes at once, with whatever it was waiting for.
    delete current_;
    current_ = makeSection(section_.value_or(SettingsSection::home));
    column_->insertWidget(0, current_);
    scroll_->verticalScrollBar()->setValue(0);
}

void SettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || !source_) return;
    source_->refreshPrinterState();
    refresh_ = SharedTask<void>(source_->refreshAccountDetails());
    source_->logScreen(SettingsSection::analyticsScreen(section_));
}

void SettingsView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) refresh_ = {};
}

}  // namespace pavlune
