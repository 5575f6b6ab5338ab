#include "downloader/DocumentDownloaderModel.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include <QCoro/QCoroFuture>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include "DiagnosticLog.h"
#include "Localization.h"
#include "account/DownloaderAccount.h"
#include "analytics/AnalyticsBuckets.h"
#include "analytics/AppAnalytics.h"
#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "library/DocumentLibrary.h"
#include "text/DateTimeText.h"
#include "viewer/DocumentViewerModel.h"

namespace pavlune {

namespace {

std::string trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

// The image, shrunk on the pool to fit a tile at scale 2; small images stay as they are.
QImage fittedThumbnail(const QImage& image) {
    const int side = DocumentDownloaderModel::maxThumbnailSide;
    if (image.width() <= side && image.height() <= side) return image;
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

DocumentDownloaderModel::DocumentDownloaderModel(DownloaderAccount& app, AppAnalytics& analytics,
                                                 AlertPresenter& alerts, Workspace& workspace, FileChooser& files,
                                                 QObject* parent)
    : QObject(parent), app_(app), analytics_(analytics), alerts_(alerts), workspace_(workspace), files_(files) {
    // The id current now is no change; only later different values are.
    lastAccountID_ = app_.accountID();
    connect(&app_, &DownloaderAccount::accountIDChanged, this, &DocumentDownloaderModel::accountIDChanged);
}

DocumentDownloaderModel::~DocumentDownloaderModel() = default;

void DocumentDownloaderModel::accountIDChanged() {
    auto id = app_.accountID();
    if (id == lastAccountID_) return;
    lastAccountID_ = std::move(id);
    resetForAccountChange();
}

void DocumentDownloaderModel::resetForAccountChange() {
    ++generation_;
    setDocuments({});
    setThumbnails({});
    setLoading(false);
    setLoadError(std::nullopt);
    setSelection({});
    selectionAnchor_.reset();
    setRenaming(std::nullopt);
    setFavorites(std::nullopt);
    setFavoritesLoading(false);
    setFavoritesError(std::nullopt);
    setFavoriteDirectoryID(std::string(FavoriteTree::rootID));
    setViewer(nullptr);
}

// Setters of the published state: each assignment is announced, also of the same value.
void DocumentDownloaderModel::setTab(Tab tab) {
    tab_ = tab;
    emit tabChanged();
}
void DocumentDownloaderModel::setDocuments(std::vector<DocumentSummary> documents) {
    documents_ = std::move(documents);
    emit documentsChanged();
}
void DocumentDownloaderModel::setLoading(bool loading) {
    loading_ = loading;
    emit loadingChanged();
}
void DocumentDownloaderModel::setLoadError(std::optional<std::string> error) {
    loadError_ = std::move(error);
    emit loadErrorChanged();
}
void DocumentDownloaderModel::setThumbnails(std::map<std::string, TileState> thumbnails) {
    thumbnails_ = std::move(thumbnails);
    emit thumbnailsChanged();
}
void DocumentDownloaderModel::setOperation(std::optional<std::string> operation) {
    operation_ = std::move(operation);
    emit operationChanged();
}
void DocumentDownloaderModel::setSearch(std::string search) {
    search_ = std::move(search);
    emit searchChanged();
}
void DocumentDownloaderModel::setSort(DocumentSortMode sort) {
    if (sort != sort_) analytics_.log(AnalyticsEvent::changeSetting("sort", sort.analyticsValue()));
    sort_ = sort;
    emit sortChanged();
}
void DocumentDownloaderModel::setRenaming(std::optional<DocumentSummary> renaming) {
    renaming_ = std::move(renaming);
    emit renamingChanged();
}
void DocumentDownloaderModel::setSelection(std::set<std::string> selection) {
    selection_ = std::move(selection);
    emit selectionChanged();
}
void DocumentDownloaderModel::setFavorites(std::optional<FavoriteTree> favorites) {
    favorites_ = std::move(favorites);
    emit favoritesChanged();
}
void DocumentDownloaderModel::setFavoritesLoading(bool loading) {
    favoritesLoading_ = loading;
    emit favoritesLoadingChanged();
}
void DocumentDownloaderModel::setFavoritesError(std::optional<std::string> error) {
    favoritesError_ = std::move(error);
    emit favoritesErrorChanged();
}
void DocumentDownloaderModel::setFavoriteDirectoryID(std::string id) {
    favoriteDirectoryID_ = std::move(id);
    emit favoriteDirectoryIDChanged();
}
void DocumentDownloaderModel::setViewer(std::shared_ptr<DocumentViewerModel> viewer) {
    viewer_ = std::move(viewer);
    emit viewerChanged();
}
void DocumentDownloaderModel::eraseThumbnail(const std::string& id) {
    if (thumbnails_.erase(id) > 0) emit thumbnailsChanged();
}

std::vector<DocumentSummary> DocumentDownloaderModel::visibleDocuments() const {
    return DocumentListing::ordered(documents_, sort_, search_);
}

std::vector<DocumentSummary> DocumentDownloaderModel::selectedDocuments() const {
    std::vector<DocumentSummary> selected;
    for (auto& document : visibleDocuments()) {
        if (selection_.contains(document.id)) selected.push_back(std::move(document));
    }
    return selected;
}

std::string DocumentDownloaderModel::statusText() const {
    if (tab_ == Tab::favorites) {
        std::size_t count = 0;
        if (favorites_) {
            if (auto folder = favorites_->directory(favoriteDirectoryID_)) count = folder->children.size();
        }
        return L("%@項目", static_cast<std::int64_t>(count), {countText(static_cast<std::int64_t>(count))});
    }
    const std::string word = trimmed(search_);
    if (selection_.empty()) {
        const auto count = static_cast<std::int64_t>(documents_.size());
        const std::string total = countText(count);
        if (word.empty()) return L("%@件", count, {total});
        return L("%@ / %@件", count, {countText(static_cast<std::int64_t>(visibleDocuments().size())), total});
    }
    const auto count = static_cast<std::int64_t>(selection_.size());
    const std::string selected = countText(count);
    if (word.empty()) return L("%@件選択中", count, {selected});
    return L("%@件選択中  ·  「%@」でフィルタ中", count, {selected, word});
}

QCoro::Task<> DocumentDownloaderModel::reload() {
    if (!app_.isSignedIn() || loading_) co_return;
    QPointer<DocumentDownloaderModel> self(this);
    DownloaderAccount& app = app_;
    AppAnalytics& analytics = analytics_;
    const std::int64_t generation = generation_;
    setLoading(true);
    setLoadError(std::nullopt);
    const auto start = std::chrono::steady_clock::now();
    const bool wasEmpty = documents_.empty();

    std::optional<std::vector<DocumentSummary>> received;
    std::exception_ptr failure;
    try {
        received = co_await app.documentLibrary().list();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->generation_ != generation) co_return;

    if (received) {
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const int count = static_cast<int>(received->size());
        if (wasEmpty) self->analytics_.log(AnalyticsEvent::documentsReady(seconds, count));
        self->analytics_.set(AnalyticsUserProperty::documentCount, AnalyticsBuckets::documentCount(count));
        std::map<std::string, std::optional<std::int64_t>> versions;
        for (const auto& document : self->documents_) versions.emplace(document.id, document.version);
        std::set<std::string> ids;
        for (const auto& document : *received) {
            ids.insert(document.id);
            auto old = versions.find(document.id);
            if (old != versions.end() && old->second != document.version) self->eraseThumbnail(document.id);
        }
        self->setDocuments(std::move(*received));
        std::set<std::string> kept;
        std::ranges::set_intersection(self->selection_, ids, std::inserter(kept, kept.end()));
        self->setSelection(std::move(kept));
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            if (isReauthentication(error)) app.refreshAccountState();
            DiagnosticLog::app().write("app.log", "Document list failed", &error);
            analytics.logError(AnalyticsErrorContext::documentsLoad, error);
        } catch (...) {
            DiagnosticLog::app().write("app.log", "Document list failed");
        }
        // The refresh may have signed out, which dropped this load.
        if (!self || self->generation_ != generation) co_return;
        self->setLoadError(L("ドキュメント一覧を取得できませんでした"));
    }
    if (self->tab_ == Tab::favorites || self->favorites_) {
        co_await self->reloadFavorites();
        if (!self) co_return;
    }
    if (self->generation_ == generation) self->setLoading(false);
}

QCoro::Task<> DocumentDownloaderModel::reloadFavorites() {
    if (!app_.isSignedIn() || favoritesLoading_) co_return;
    QPointer<DocumentDownloaderModel> self(this);
    DownloaderAccount& app = app_;
    AppAnalytics& analytics = analytics_;
    const std::int64_t generation = generation_;
    setFavoritesLoading(true);
    setFavoritesError(std::nullopt);

    std::optional<FavoriteTree> tree;
    std::exception_ptr failure;
    try {
        tree = co_await app.documentLibrary().favorites();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->generation_ != generation) co_return;
    if (tree) {
        const bool shownFolderGone = !tree->directory(self->favoriteDirectoryID_).has_value();
        self->setFavorites(std::move(tree));
        if (shownFolderGone) self->setFavoriteDirectoryID(std::string(FavoriteTree::rootID));
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            if (isReauthentication(error)) app.refreshAccountState();
            DiagnosticLog::app().write("app.log", "Favorites failed", &error);
            analytics.logError(AnalyticsErrorContext::favoritesLoad, error);
        } catch (...) {
            DiagnosticLog::app().write("app.log", "Favorites failed");
        }
        if (!self || self->generation_ != generation) co_return;
        self->setFavoritesError(L("お気に入りを取得できませんでした"));
    }
    self->setFavoritesLoading(false);
}

void DocumentDownloaderModel::openFavoriteFolder(const std::string& id) {
    setFavoriteDirectoryID(id);
    if (!favorites_) return;
    const int depth = std::max(static_cast<int>(favorites_->path(id).size()), 2) - 1;
    analytics_.log(AnalyticsEvent::openFavoriteFolder(depth));
}

void DocumentDownloaderModel::selectTab(Tab tab) {
    if (tab != tab_) {
        analytics_.log(AnalyticsEvent::changeSetting("documents_tab", tab == Tab::documents ? "all" : "favorite"));
    }
    setTab(tab);
    if (tab == Tab::favorites && !favorites_) reloadFavorites();
}

std::optional<DocumentSummary> DocumentDownloaderModel::summary(const std::optional<std::string>& id) const {
    if (!id) return std::nullopt;
    for (const auto& document : documents_) {
        if (document.id == *id) return document;
    }
    return std::nullopt;
}

void DocumentDownloaderModel::loadThumbnail(const DocumentSummary& document) {
    if (thumbnails_.contains(document.id)) return;
    thumbnails_[document.id] = TileState{TileState::loading, {}, document.version};
    emit thumbnailsChanged();
    thumbnailTask(this, document, generation_);
}

QCoro::Task<> DocumentDownloaderModel::thumbnailTask(QPointer<DocumentDownloaderModel> model, DocumentSummary document,
                                                     std::int64_t generation) {
    DownloaderAccount& app = model->app_;
    // Only while the entry still waits for this very request.
    auto stillWanted = [&model, &document, generation] {
        if (!model || model->generation_ != generation) return false;
        auto entry = model->thumbnails_.find(document.id);
        return entry != model->thumbnails_.end() && entry->second.kind == TileState::loading &&
               entry->second.version == document.version;
    };
    try {
        std::optional<QImage> image = co_await app.documentLibrary().thumbnail(document);
        if (!stillWanted()) co_return;
        QImage fitted;
        if (image && !image->isNull()) {
            fitted = co_await QtConcurrent::run(fittedThumbnail, std::move(*image));
            if (!stillWanted()) co_return;
        }
        model->thumbnails_[document.id] = TileState{TileState::ready, std::move(fitted), std::nullopt};
        emit model->thumbnailsChanged();
    } catch (const std::exception& error) {
        if (!stillWanted()) co_return;
        if (isReauthentication(error)) app.refreshAccountState();
        DiagnosticLog::app().write("app.log", "Thumbnail failed docID=" + document.id, &error);
        if (!stillWanted()) co_return;
        model->thumbnails_[document.id] = TileState{TileState::failed, {}, std::nullopt};
        emit model->thumbnailsChanged();
    }
}

void DocumentDownloaderModel::click(const DocumentSummary& document, SelectionModifiers modifiers) {
    if (modifiers.toggle) {
        auto selection = selection_;
        if (!selection.erase(document.id)) selection.insert(document.id);
        selectionAnchor_ = document.id;
        setSelection(std::move(selection));
        return;
    }
    if (modifiers.extend && selectionAnchor_) {
        const auto visible = visibleDocuments();
        auto position = [&visible](const std::string& id) {
            return std::ranges::find(visible, id, &DocumentSummary::id);
        };
        auto anchor = position(*selectionAnchor_);
        auto clicked = position(document.id);
        if (anchor != visible.end() && clicked != visible.end()) {
            if (clicked < anchor) std::swap(anchor, clicked);
            std::set<std::string> range;
            for (auto it = anchor; it <= clicked; ++it) range.insert(it->id);
            setSelection(std::move(range));
            return;
        }
    }
    selectionAnchor_ = document.id;
    setSelection({document.id});
}

void DocumentDownloaderModel::clearSelection() {
    selectionAnchor_.reset();
    setSelection({});
}

void DocumentDownloaderModel::selectAll() {
    std::set<std::string> all;
    for (const DocumentSummary& document : visibleDocuments()) all.insert(document.id);
    setSelection(std::move(all));
}

void DocumentDownloaderModel::reloadThumbnail(const DocumentSummary& document) {
    eraseThumbnail(document.id);
    loadThumbnail(document);
}

std::vector<DocumentSummary> DocumentDownloaderModel::targets(const DocumentSummary& document) const {
    if (selection_.contains(document.id) && selection_.size() > 1) return selectedDocuments();
    return {document};
}

void DocumentDownloaderModel::update(const DocumentSummary& summary) {
    auto entry = std::ranges::find(documents_, summary.id, &DocumentSummary::id);
    if (entry == documents_.end()) return;
    if (entry->version != summary.version) eraseThumbnail(summary.id);
    *entry = summary;
    emit documentsChanged();
}

void DocumentDownloaderModel::open(const DocumentSummary& document, AnalyticsEvent::OpenFrom from) {
    if (operation_) return;
    std::optional<int> position;
    if (from == AnalyticsEvent::OpenFrom::all) {
        const auto visible = visibleDocuments();
        auto found = std::ranges::find(visible, document.id, &DocumentSummary::id);
        if (found != visible.end()) position = static_cast<int>(found - visible.begin()) + 1;
    }
    std::optional<int> pages;
    if (document.pageCount) pages = static_cast<int>(*document.pageCount);
    analytics_.log(AnalyticsEvent::openDocument(from, position, pages));
    analytics_.log(AnalyticsEvent::screenView(AnalyticsScreen::viewer));
    // Its first load may end at once, and an expired sign-in may sign out inside it.
    const std::int64_t generation = generation_;
    auto viewer = DocumentViewerModel::open(document, *this);
    if (generation_ == generation) setViewer(std::move(viewer));
}

void DocumentDownloaderModel::closeViewer() {
    if (viewer_) viewer_->logClose();
    setViewer(nullptr);
    analytics_.log(AnalyticsEvent::screenView(AnalyticsScreen::documents));
}

}  // namespace pavlune
