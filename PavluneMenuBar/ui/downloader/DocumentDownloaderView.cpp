#include "ui/downloader/DocumentDownloaderView.h"

#include <QAction>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Localization.h"
#include "account/DownloaderAccount.h"
#include "analytics/AppAnalytics.h"
#include "text/LocalizedText.h"
#include "ui/downloader/DocumentDownloaderRules.h"
#include "ui/downloader/DocumentGridModel.h"
#include "ui/downloader/DocumentGridView.h"
#include "ui/downloader/DocumentMenu.h"
#include "ui/downloader/FavoritesView.h"
#include "ui/downloader/RenameDocumentSheet.h"
#include "ui/downloader/RetryPrompt.h"
#include "ui/downloader/SignInPrompt.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Toolkit.h"
#include "ui/viewer/DocumentViewerView.h"

namespace pavlune {

namespace {

// The search box's rounded text-background frame with its separator outline.
class SearchBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        painter.fillPath(path, ui::color(ui::ColorRole::textBackground, this));
        painter.setPen(QPen(ui::color(ui::ColorRole::separator, this), 1));
        painter.drawPath(path);
    }
};

// The search field: 180 px where the header has room, narrower down to 96 px where the window is
// made narrow, so that the tabs and buttons keep their whole texts.
class SearchField final : public QLineEdit {
public:
    static constexpr int preferredWidth = 180;
    static constexpr int leastWidth = 96;

    explicit SearchField(QWidget* parent) : QLineEdit(parent) {
        setMinimumWidth(leastWidth);
        setMaximumWidth(preferredWidth);
    }
    QSize sizeHint() const override { return {preferredWidth, QLineEdit::sizeHint().height()}; }
};

// The magnifying glass, drawn in the secondary text colour.
class SearchSymbol final : public QWidget {
public:
    explicit SearchSymbol(QWidget* parent) : QWidget(parent) { setFixedSize(14, 14); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(ui::color(ui::ColorRole::secondaryText, this), 1.6, Qt::SolidLine, Qt::RoundCap));
        painter.drawEllipse(QRectF(1.5, 1.5, 8, 8));
        painter.drawLine(QPointF(8.5, 8.5), QPointF(12.5, 12.5));
    }
};

// A tab of the tab switch. The current one is filled with the accent colour: the style's pressed
// look barely differs from a button's in a dark palette.
class TabButton final : public QPushButton {
public:
    TabButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
        setCheckable(true);
        setAutoDefault(false);
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!isChecked()) {
            QPushButton::paintEvent(event);
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 3, 3);
        painter.fillPath(path, ui::color(ui::ColorRole::accent, this));
        painter.setPen(palette().color(QPalette::HighlightedText));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (hasFocus()) {
            painter.setPen(QPen(palette().color(QPalette::HighlightedText), 1, Qt::DotLine));
            painter.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 2, 2);
        }
    }
};

}  // namespace

DocumentDownloaderView::DocumentDownloaderView(DocumentDownloaderModel& model, SignInStarter signIn, QWidget* parent)
    : QWidget(parent), model_(model) {
    setWindowTitle(lt("仮想印刷物ソリューション「パヴルン」 ドキュメントのダウンロード"));
    setMinimumSize(680, 500);
    resize(960, 680);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    root_ = new QStackedWidget(this);
    outer->addWidget(root_);

    browser_ = new QWidget(root_);
    auto* column = new QVBoxLayout(browser_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeHeader());
    column->addWidget(ui::divider(browser_));

    content_ = new QStackedWidget(browser_);
    documentsContent_ = new QStackedWidget(content_);
    signInPrompt_ = new SignInPrompt(signIn, documentsContent_);
    QPointer<DocumentDownloaderModel> target(&model_);
    retryPrompt_ = new RetryPrompt({}, [target] {
        if (target) target->reload();
    }, documentsContent_);
    firstLoad_ = new QWidget(documentsContent_);
    {
        auto* layout = new QVBoxLayout(firstLoad_);
        layout->setSpacing(8);
        layout->addStretch();
        auto* spinner = new ui::BusySpinner(24, firstLoad_);
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* label = ui::makeLabel(lt("一覧を更新中..."), ui::TextStyle::body, firstLoad_);
        label->setAlignment(Qt::AlignHCenter);
        ui::setTextColor(label, ui::ColorRole::secondaryText);
        layout->addWidget(label);
        layout->addStretch();
    }
    grid_ = new DocumentGridView(documentsContent_);
    gridModel_ = new DocumentGridModel(model_, this);
    grid_->setModel(gridModel_);
    documentsContent_->addWidget(signInPrompt_);
    documentsContent_->addWidget(retryPrompt_);
    documentsContent_->addWidget(firstLoad_);
    documentsContent_->addWidget(grid_);
    favoritesContent_ = new FavoritesView(model_, std::move(signIn), content_);
    content_->addWidget(documentsContent_);
    content_->addWidget(favoritesContent_);
    column->addWidget(content_, 1);
    column->addWidget(ui::divider(browser_));
    column->addWidget(makeFooter());

    viewerSlot_ = new QWidget(root_);
    auto* slotLayout = new QVBoxLayout(viewerSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->setSpacing(0);
    back_ = new QAction(viewerSlot_);
    viewerSlot_->addAction(back_);
    connect(back_, &QAction::triggered, this, [target] {
        if (target) target->closeViewer();
    });
    root_->addWidget(browser_);
    root_->addWidget(viewerSlot_);

    // The grid reports, the model decides.
    connect(grid_, &DocumentGridView::tilesInView, this, [this](const QModelIndexList& indexes) {
        for (const QModelIndex& index : indexes) {
            if (const DocumentSummary* document = gridModel_->document(index.row())) model_.loadThumbnail(*document);
        }
    });
    connect(grid_, &DocumentGridView::tileClicked, this, [this](const QModelIndex& index, Qt::KeyboardModifiers modifiers) {
        const DocumentSummary* document = gridModel_->document(index.row());
        if (document == nullptr || model_.operation()) return;
        SelectionModifiers held;
        held.toggle = modifiers.testFlag(Qt::ControlModifier) || modifiers.testFlag(Qt::MetaModifier);
        held.extend = modifiers.testFlag(Qt::ShiftModifier);
        model_.click(*document, held);
    });
    const auto open = [this](const QModelIndex& index) {
        const DocumentSummary* document = gridModel_->document(index.row());
        if (document == nullptr || model_.operation()) return;
        // Copied: opening may change the rows.
        const DocumentSummary opened = *document;
        model_.open(opened, AnalyticsEvent::OpenFrom::all);
    };
    connect(grid_, &DocumentGridView::tileDoubleClicked, this, open);
    connect(grid_, &DocumentGridView::openRequested, this, open);
    connect(grid_, &DocumentGridView::tileContextMenuRequested, this,
            [this](const QModelIndex& index, const QPoint& global) { showContextMenu(index.row(), global); });
    connect(grid_, &DocumentGridView::emptySpaceClicked, this, [this] { model_.clearSelection(); });
    // As the context menu does: one document is renamed, the selection deleted.
    connect(grid_, &DocumentGridView::renameRequested, this, [this](const QModelIndex& index) {
        const DocumentSummary* document = gridModel_->document(index.row());
        if (document == nullptr || model_.operation() || model_.targets(*document).size() != 1) return;
        model_.setRenaming(*document);
    });
    connect(grid_, &DocumentGridView::deleteRequested, this,
            [this] { model_.deleteDocuments(model_.selectedDocuments()); });
    connect(grid_, &DocumentGridView::selectAllRequested, this, [this] { model_.selectAll(); });

    using M = DocumentDownloaderModel;
    for (auto signal : {&M::tabChanged, &M::documentsChanged, &M::loadingChanged, &M::loadErrorChanged,
                        &M::operationChanged, &M::selectionChanged, &M::favoritesLoadingChanged,
                        &M::favoritesChanged, &M::favoriteDirectoryIDChanged, &M::searchChanged}) {
        connect(&model_, signal, this, &DocumentDownloaderView::sync);
    }
    connect(&model_, &M::sortChanged, this, &DocumentDownloaderView::syncSort);
    connect(&model_, &M::viewerChanged, this, &DocumentDownloaderView::syncViewer);
    connect(&model_, &M::renamingChanged, this, &DocumentDownloaderView::syncRenaming);
    connect(&model_.account(), &DownloaderAccount::accountIDChanged, this, &DocumentDownloaderView::accountIDChanged);
    shownAccountID_ = model_.account().accountID();
    // The page viewer, leaving through the window's back action.
    viewerFactory_ = [](const std::shared_ptr<DocumentViewerModel>& viewer, QAction* back, QWidget* slot) -> QWidget* {
        QPointer<QAction> action(back);
        return new ui::DocumentViewerView(viewer, [action] {
            if (action) action->trigger();
        }, slot);
    };
    sync();
    syncSort();
    syncViewer();
}

DocumentDownloaderView::~DocumentDownloaderView() = default;

QWidget* DocumentDownloaderView::makeHeader() {
    auto* header = new QWidget(browser_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(12);

    // The tab switch: two exclusive buttons side by side.
    auto* segments = new QWidget(header);
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    tabs_ = new QButtonGroup(this);
    tabs_->setExclusive(true);
    documentsTab_ = new TabButton(lt("ドキュメント一覧"), segments);
    favoritesTab_ = new TabButton(lt("お気に入り"), segments);
    for (QPushButton* tab : {documentsTab_, favoritesTab_}) {
        // Room on both sides of the label, which the style's own margin leaves tight.
        tab->setMinimumWidth(tab->sizeHint().width() + 16);
        segmentRow->addWidget(tab);
    }
    tabs_->addButton(documentsTab_, static_cast<int>(DocumentDownloaderModel::Tab::documents));
    tabs_->addButton(favoritesTab_, static_cast<int>(DocumentDownloaderModel::Tab::favorites));
    connect(tabs_, &QButtonGroup::idClicked, this,
            [this](int id) { model_.selectTab(static_cast<DocumentDownloaderModel::Tab>(id)); });
    row->addWidget(segments);
    row->addStretch(1);

    searchBox_ = new SearchBox(header);
    auto* searchRow = new QHBoxLayout(searchBox_);
    searchRow->setContentsMargins(8, 5, 8, 5);
    searchRow->setSpacing(4);
    searchRow->addWidget(new SearchSymbol(searchBox_));
    search_ = new SearchField(searchBox_);
    search_->setFrame(false);
    search_->setPlaceholderText(lt("ドキュメントを検索"));
    search_->setToolTip(lt("ドキュメント名を検索します"));
    search_->setAttribute(Qt::WA_MacShowFocusRect, false);
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    searchRow->addWidget(search_);
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setSearch(text.toStdString()); });
    row->addWidget(searchBox_);

    sort_ = new QComboBox(header);
    sort_->addItem(lt("新しい順"), static_cast<int>(DocumentSortMode::newest));
    sort_->addItem(lt("最近開いた順"), static_cast<int>(DocumentSortMode::recentlyViewed));
    sort_->addItem(lt("名前順"), static_cast<int>(DocumentSortMode::name));
    sort_->setToolTip(lt("ドキュメントの並び順を変更します"));
    sort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Only the user's choice sets the order: showing the model's order changes nothing.
    connect(sort_, &QComboBox::activated, this, [this](int index) {
        model_.setSort(static_cast<DocumentSortMode::Value>(sort_->itemData(index).toInt()));
    });
    row->addWidget(sort_);

    refresh_ = new QPushButton(lt("↻  一覧を更新"), header);
    refresh_->setToolTip(lt("サーバーから一覧をもう一度取得します"));
    refresh_->setAutoDefault(false);
    connect(refresh_, &QPushButton::clicked, this, [this] {
        model_.analytics().log(AnalyticsEvent::refreshDocuments());
        model_.reload();
    });
    row->addWidget(refresh_);
    // As high as with the search box and the order shown, on the tab that hides them too.
    header->setMinimumHeight(header->sizeHint().height());
    return header;
}

QWidget* DocumentDownloaderView::makeFooter() {
    auto* footer = new QWidget(browser_);
    footer->setFont(ui::font(ui::TextStyle::callout));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 8, 20, 8);
    footerSpinner_ = new ui::BusySpinner(16, footer);
    row->addWidget(footerSpinner_);
    status_ = new QLabel(footer);
    status_->setTextFormat(Qt::PlainText);
    status_->setFont(ui::font(ui::TextStyle::callout));
    row->addWidget(status_);
    row->addStretch(1);
    download_ = new QPushButton(lt("↓  PDFとして保存"), footer);
    delete_ = new QPushButton(lt("削除"), footer);
    for (QPushButton* button : {download_, delete_}) {
        button->setAutoDefault(false);
        button->setFont(ui::font(ui::TextStyle::callout));
        row->addWidget(button);
    }
    // The destructive action in red.
    QPalette palette = delete_->palette();
    palette.setColor(QPalette::Active, QPalette::ButtonText, ui::color(ui::ColorRole::red, palette));
    palette.setColor(QPalette::Inactive, QPalette::ButtonText, ui::color(ui::ColorRole::red, palette));
    delete_->setPalette(palette);
    hint_ = new QLabel(lt("ダブルクリックでドキュメントを開きます。"), footer);
    hint_->setTextFormat(Qt::PlainText);
    hint_->setFont(ui::font(ui::TextStyle::callout));
    ui::setTextColor(hint_, ui::ColorRole::secondaryText);
    row->addWidget(hint_);
    // As high as with the buttons shown, when only a line of text is.
    footer->setMinimumHeight(footer->sizeHint().height());
    connect(download_, &QPushButton::clicked, this, [this] { model_.download(model_.selectedDocuments()); });
    connect(delete_, &QPushButton::clicked, this, [this] { model_.deleteDocuments(model_.selectedDocuments()); });
    return footer;
}

void DocumentDownloaderView::setFavoritesContent(QWidget* content) {
    if (content == nullptr) return;
    content_->removeWidget(favoritesContent_);
    favoritesContent_->deleteLater();
    favoritesContent_ = content;
    content_->addWidget(favoritesContent_);
    syncTab();
}

void DocumentDownloaderView::setViewerFactory(ViewerFactory factory) {
    viewerFactory_ = std::move(factory);
    syncViewer();
}

DocumentMenu* DocumentDownloaderView::contextMenu() const { return menu_; }
RenameDocumentSheet* DocumentDownloaderView::renameSheet() const { return sheet_; }

QWidget* DocumentDownloaderView::documentsContentWidget() const { return documentsContent_->currentWidget(); }

DocumentMenu* DocumentDownloaderView::showContextMenu(int row, const QPoint& globalPosition) {
    const DocumentSummary* document = gridModel_->document(row);
    if (document == nullptr) return nullptr;
    if (menu_) menu_->close();
    auto* menu = new DocumentMenu(model_, *document, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    menu->popup(globalPosition);
    return menu;
}

void DocumentDownloaderView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous()) startReload();
}

void DocumentDownloaderView::startReload() { model_.reload(); }

void DocumentDownloaderView::accountIDChanged() {
    auto id = model_.account().accountID();
    sync();
    if (id == shownAccountID_) return;
    shownAccountID_ = std::move(id);
    if (isVisible()) startReload();
}

void DocumentDownloaderView::sync() {
    syncTab();
    syncSearch();
    syncContent();
    syncFooter();
    const bool signedIn = model_.account().isSignedIn();
    refresh_->setEnabled(refreshEnabled(model_.loading(), model_.favoritesLoading(), signedIn));
}

void DocumentDownloaderView::syncTab() {
    const bool documents = model_.tab() == DocumentDownloaderModel::Tab::documents;
    (documents ? documentsTab_ : favoritesTab_)->setChecked(true);
    searchBox_->setVisible(documents);
    sort_->setVisible(documents);
    content_->setCurrentWidget(documents ? static_cast<QWidget*>(documentsContent_) : favoritesContent_);
}

void DocumentDownloaderView::syncSearch() {
    const QString text = qs(model_.search());
    if (search_->text() != text) {
        const QSignalBlocker blocker(search_);
        search_->setText(text);
    }
}

void DocumentDownloaderView::syncSort() {
    const int index = sort_->findData(static_cast<int>(static_cast<DocumentSortMode::Value>(model_.sort())));
    const QSignalBlocker blocker(sort_);
    sort_->setCurrentIndex(index);
}

void DocumentDownloaderView::syncContent() {
    const DocumentsContent content = documentsContent(model_.account().isSignedIn(), model_.loadError().has_value(),
                                                      model_.documents().empty(), model_.loading());
    switch (content) {
    case DocumentsContent::signInPrompt: documentsContent_->setCurrentWidget(signInPrompt_); break;
    case DocumentsContent::retryPrompt:
        retryPrompt_->setMessage(qs(model_.loadError().value_or(std::string())));
        documentsContent_->setCurrentWidget(retryPrompt_);
        break;
    case DocumentsContent::firstLoad: documentsContent_->setCurrentWidget(firstLoad_); break;
    case DocumentsContent::grid: documentsContent_->setCurrentWidget(grid_); break;
    }
    grid_->setTilesEnabled(!model_.operation().has_value());
}

void DocumentDownloaderView::syncFooter() {
    const FooterStatus status = footerStatus(model_.operation(), model_.loading(), model_.favoritesLoading(),
                                             model_.tab(), model_.statusText());
    footerSpinner_->setVisible(status.spinner);
    status_->setText(qs(status.text));
    const bool actions = footerShowsActions(model_.tab(), model_.selection().size());
    const bool idle = !model_.operation().has_value();
    download_->setVisible(actions);
    delete_->setVisible(actions);
    download_->setEnabled(idle);
    delete_->setEnabled(idle);
    hint_->setVisible(!actions);
}

void DocumentDownloaderView::syncViewer() {
    const auto& viewer = model_.viewer();
    if (viewerWidget_) {
        viewerWidget_->hide();
        viewerWidget_->deleteLater();
        viewerWidget_ = nullptr;
    }
    if (viewer && viewerFactory_) {
        viewerWidget_ = viewerFactory_(viewer, back_, viewerSlot_);
        if (viewerWidget_) viewerSlot_->layout()->addWidget(viewerWidget_);
    }
    root_->setCurrentWidget(viewer ? viewerSlot_ : browser_);
}

void DocumentDownloaderView::syncRenaming() {
    const auto& renaming = model_.renaming();
    if (!renaming) {
        if (sheet_) sheet_->reject();
        return;
    }
    if (sheet_) return;
    const DocumentSummary document = *renaming;
    QPointer<DocumentDownloaderModel> target(&model_);
    auto* sheet = new RenameDocumentSheet(qs(document.displayTitle()), [target, document](const QString& title) {
        if (target) target->rename(document, title.toStdString());
    }, this);
    sheet_ = sheet;
    connect(sheet, &QDialog::finished, this, &DocumentDownloaderView::sheetFinished);
    sheet->open();
}

void DocumentDownloaderView::sheetFinished() {
    if (sheet_) sheet_->deleteLater();
    sheet_ = nullptr;
    if (model_.renaming()) model_.setRenaming(std::nullopt);
}

}  // namespace pavlune
