/*
 * Shows the favourites tab as a stack of four pages: sign-in, the folder browser with its
 * breadcrumb, a retry prompt, and a progress page. sync picks the page from the account and the
 * downloader model, and runs at construction and again on each signal connected to it. User input
 * goes the other way: clicks and breadcrumb buttons ask the downloader model to change folder, and
 * its signals then bring sync and the grid rows up to date. Documents open by double click or from
 * a context menu.
 */
#include "ui/downloader/FavoritesView.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Localization.h"
#include "account/DownloaderAccount.h"
#include "documents/FavoriteTree.h"
#include "text/LocalizedText.h"
#include "ui/downloader/DocumentGridView.h"
#include "ui/downloader/FavoritesGridModel.h"
#include "ui/downloader/FolderTile.h"
#include "ui/downloader/MissingDocumentTile.h"
#include "ui/downloader/RetryPrompt.h"
#include "ui/downloader/SignInPrompt.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

// Draws the favourites rows: folders and missing documents with their own tiles, documents as
// the documents grid does.
class FavoriteTileDelegate final : public DocumentTileDelegate {
public:
    using DocumentTileDelegate::DocumentTileDelegate;
    // A null row, which also results when the index belongs to a different model type, falls back
    // to the base delegate, which needs nothing from FavoritesGridModel here.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const auto* model = qobject_cast<const FavoritesGridModel*>(index.model());
        const FavoritesGridModel::Row* row = model ? model->row(index.row()) : nullptr;
        if (row == nullptr || row->kind == FavoriteRowKind::document) {
            DocumentTileDelegate::paint(painter, option, index);
        } else if (row->kind == FavoriteRowKind::folder) {
            FolderTile::of(row->node).paint(*painter, QRectF(option.rect), option.palette);
        } else {
            MissingDocumentTile::of(row->node).paint(*painter, QRectF(option.rect), option.palette);
        }
    }
};

}  // namespace

FavoritesView::FavoritesView(DocumentDownloaderModel& model, SignInStarter signIn, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    outer->addWidget(stack_);

    signIn_ = new SignInPrompt(std::move(signIn), stack_);

    browser_ = new QWidget(stack_);
    auto* column = new QVBoxLayout(browser_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    crumbs_ = new QWidget(browser_);
    crumbRow_ = new QHBoxLayout(crumbs_);
    crumbRow_->setContentsMargins(20, 12, 20, 0);
    crumbRow_->setSpacing(6);
    column->addWidget(crumbs_);
    grid_ = new DocumentGridView(browser_);
    // A Qt item view does not take ownership of its delegate, so the grid is passed as parent to
    // delete it.
    grid_->setItemDelegate(new FavoriteTileDelegate(grid_));
    gridModel_ = new FavoritesGridModel(model_, this);
    grid_->setModel(gridModel_);
    column->addWidget(grid_, 1);

    // The callback holds a guarded pointer instead of a reference, so pressing retry after the
    // downloader model is destroyed does nothing.
    QPointer<DocumentDownloaderModel> target = &model_;
    // The message starts empty, and sync fills it in before it shows this page.
    retry_ = new RetryPrompt({}, [target] {
        if (target) target->reloadFavorites();
    }, stack_);

    progress_ = new QWidget(stack_);
    {
        auto* box = new QVBoxLayout(progress_);
        box->addStretch(1);
        box->addWidget(new ui::BusySpinner(20, progress_), 0, Qt::AlignHCenter);
        auto* label = ui::makeLabel(lt("お気に入りを更新中..."), ui::TextStyle::body, progress_);
        label->setAlignment(Qt::AlignHCenter);
        box->addWidget(label, 0, Qt::AlignHCenter);
        box->addStretch(1);
    }
    for (QWidget* page : {static_cast<QWidget*>(signIn_), browser_, static_cast<QWidget*>(retry_), progress_})
        stack_->addWidget(page);

    // The grid reports, the model decides.
    connect(grid_, &DocumentGridView::tileClicked, this, [this](const QModelIndex& index, Qt::KeyboardModifiers) { clicked(index); });
    connect(grid_, &DocumentGridView::tileDoubleClicked, this, &FavoritesView::doubleClicked);
    connect(grid_, &DocumentGridView::tileContextMenuRequested, this,
            [this](const QModelIndex& index, const QPoint& position) { showContextMenu(index.row(), position); });
    connect(grid_, &DocumentGridView::tilesInView, this, [this](const QModelIndexList& indexes) {
        // Thumbnails are requested only for tiles the grid reports as in view. Folders and missing
        // documents have nothing to load.
        for (const QModelIndex& index : indexes) {
            const FavoritesGridModel::Row* row = gridModel_->row(index.row());
            if (row && row->kind == FavoriteRowKind::document) model_.loadThumbnail(*row->document);
        }
    });

    using M = DocumentDownloaderModel;
    for (auto signal : {&M::favoritesChanged, &M::favoritesErrorChanged, &M::favoriteDirectoryIDChanged})
        connect(&model_, signal, this, &FavoritesView::sync);
    connect(&model_.account(), &DownloaderAccount::accountIDChanged, this, &FavoritesView::sync);
    sync();
}

QWidget* FavoritesView::currentContent() const { return stack_->currentWidget(); }

// The order of the tests sets the priority. A signed-out user sees the sign-in page even if
// favourites are still held, and loaded favourites win over an error, so a failed reload leaves
// the browser in place. With neither favourites nor an error, the progress page is shown.
void FavoritesView::sync() {
    if (!model_.account().isSignedIn()) {
        stack_->setCurrentWidget(signIn_);
    } else if (model_.favorites()) {
        syncBreadcrumb();
        stack_->setCurrentWidget(browser_);
    } else if (model_.favoritesError()) {
        retry_->setMessage(QString::fromStdString(*model_.favoritesError()));
        stack_->setCurrentWidget(retry_);
    } else {
        stack_->setCurrentWidget(progress_);
    }
}

QList<QPushButton*> FavoritesView::breadcrumb() const {
    QList<QPushButton*> buttons;
    for (int i = 0; i < crumbRow_->count(); ++i) {
        // The row also holds separator labels and a final stretch. The cast gives null for both,
        // as the stretch has no widget, so only the folder buttons are returned, in path order.
        if (auto* button = qobject_cast<QPushButton*>(crumbRow_->itemAt(i)->widget())) buttons.push_back(button);
    }
    return buttons;
}

void FavoritesView::syncBreadcrumb() {
    while (QLayoutItem* item = crumbRow_->takeAt(0)) {
        // Not deleted here: the pressed entry's own signal may be what rebuilds the row.
        if (QWidget* widget = item->widget()) {
            // deleteLater waits for the event loop, so the old widgets are hidden at once.
            // Otherwise they would stay visible beside the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the layout item to the caller. Deleting it does not delete the widget it
        // wrapped, which is why the widget is handled separately above.
        delete item;
    }
    if (!model_.favorites()) return;
    const std::vector<FavoriteNode> path = model_.favorites()->path(model_.favoriteDirectoryID());
    QFont font = ui::font(ui::TextStyle::callout);
    font.setWeight(QFont::DemiBold);
    // A path of three folders gives three buttons with two separators between them. Only the last
    // button, where i + 1 equals 3, is primary and drawn in the normal text colour.
    for (std::size_t i = 0; i < path.size(); ++i) {
        const FavoriteNode& folder = path[i];
        if (i > 0) {
            auto* separator = new QLabel(lt("›"), crumbs_);
            separator->setTextFormat(Qt::PlainText);
            separator->setFont(font);
            ui::setTextColor(separator, ui::ColorRole::secondaryText);
            crumbRow_->addWidget(separator);
        }
        // The top entry shows the localized name of the tab, not a name stored in its node.
        const bool top = folder.id == FavoriteTree::rootID || i == 0;
        const QString name = top ? lt("お気に入り") : FolderTile::of(folder).name;
        auto* button = new QPushButton(ui::literalMnemonic(name), crumbs_);
        const bool primary = i + 1 == path.size();
        button->setProperty("primary", primary);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(font);
        // Plain: no bezel, no border, the text in its style's colour.
        QPalette palette = button->palette();
        const QColor text = primary ? palette.color(QPalette::WindowText) : ui::color(ui::ColorRole::secondaryText, palette);
        palette.setColor(QPalette::ButtonText, text);
        button->setPalette(palette);
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; background: transparent; }"));
        // The id is copied into the handler because path is local and is gone by the time the
        // button is clicked.
        const std::string id = folder.id;
        connect(button, &QPushButton::clicked, this, [this, id] { model_.setFavoriteDirectoryID(id); });
        crumbRow_->addWidget(button);
    }
    // The stretch takes the spare width, which keeps the entries together at the leading side.
    crumbRow_->addStretch(1);
}

void FavoritesView::clicked(const QModelIndex& index) {
    const FavoritesGridModel::Row* row = gridModel_->row(index.row());
    // A single click on a document does nothing: this tab has no selection.
    if (row == nullptr || row->kind != FavoriteRowKind::folder) return;
    // The id is copied first: opening the folder can make the grid model replace its rows during
    // the call, and row points into them.
    const std::string id = row->node.id;
    // Starts the clock that doubleClicked reads. It is started before the folder opens, so the
    // time counts from the click itself.
    folderOpened_.start();
    model_.openFavoriteFolder(id);
}

void FavoritesView::doubleClicked(const QModelIndex& index) {
    // After a folder opens, the second click of a double click may land on a document that has
    // just appeared under the pointer. With an interval of 400 ms, a double click 150 ms after the
    // folder opened is ignored, and one after 600 ms is handled. Before any folder was opened the
    // timer is invalid and the test is skipped.
    if (folderOpened_.isValid() && folderOpened_.elapsed() < QApplication::doubleClickInterval()) return;
    const FavoritesGridModel::Row* row = gridModel_->row(index.row());
    if (row == nullptr || row->kind != FavoriteRowKind::document || model_.operation()) return;
    openDocument(*row->document);
}

void FavoritesView::openDocument(const DocumentSummary& document) {
    // The folder shown at this moment decides which origin is reported with the open request.
    const bool top = model_.favoriteDirectoryID() == FavoriteTree::rootID;
    model_.open(document, top ? AnalyticsEvent::OpenFrom::favoriteRoot : AnalyticsEvent::OpenFrom::favoriteFolder);
}

// Returns null for folders, missing documents and rows out of range, which have no menu. Otherwise
// an earlier menu is closed first, and the new one deletes itself when it closes, so a caller must
// not keep the pointer beyond that.
QMenu* FavoritesView::showContextMenu(int index, const QPoint& globalPosition) {
    const FavoritesGridModel::Row* row = gridModel_->row(index);
    if (row == nullptr || row->kind != FavoriteRowKind::document) return nullptr;
    if (menu_) menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The document is copied, and the handlers capture that copy, because the rows may be replaced
    // while the menu is open.
    const DocumentSummary document = *row->document;
    const bool busy = model_.operation().has_value();
    QAction* open = menu->addAction(lt("開く"));
    connect(open, &QAction::triggered, this, [this, document] {
        // The enabled state is fixed when the menu is built, so the operation is checked again in
        // case one has started since.
        if (!model_.operation()) openDocument(document);
    });
    QAction* download = menu->addAction(lt("ダウンロード"));
    connect(download, &QAction::triggered, this, [this, document] { model_.download({document}); });
    open->setEnabled(!busy);
    download->setEnabled(!busy);
    menu_ = menu;
    // popup returns without waiting for a choice, so the menu is still open when the caller
    // receives it.
    menu->popup(globalPosition);
    return menu;
}

}  // namespace pavlune
