#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>

#include "analytics/AnalyticsEvent.h"
#include "documents/DocumentSortMode.h"
#include "documents/DocumentSummary.h"
#include "documents/FavoriteTree.h"
#include "viewer/DocumentViewerParent.h"

namespace pavlune {

class AlertPresenter;
class AppAnalytics;
class DocumentViewerModel;
class DownloaderAccount;
class FileChooser;
class Workspace;

// The thumbnail of one document tile.
struct TileState {
    enum Kind { ready, loading, failed };
    Kind kind = loading;
    // The thumbnail when ready; null when the document has none.
    QImage image;
    // While loading: the version asked for; a result for another one is not stored.
    std::optional<std::int64_t> version;

    bool operator==(const TileState& other) const {
        return kind == other.kind && (kind != ready || image == other.image);
    }
};

// The keys held with a click: toggle (Ctrl) and extend (Shift).
struct SelectionModifiers {
    bool toggle = false;
    bool extend = false;
};

// The downloader window's model: the signed-in user's documents and favourites, thumbnails,
// selection, and the operations that save, rename and delete documents (DocumentOperations.cpp).
// Main thread only. Every asynchronous result is dropped when the account changed meanwhile.
class DocumentDownloaderModel final : public QObject, public DocumentViewerParent {
    Q_OBJECT
public:
    enum class Tab { documents, favorites };

    // Thumbnails are kept at most this many pixels a side (a 220 pt tile at scale 2).
    static constexpr int maxThumbnailSide = 440;

    DocumentDownloaderModel(DownloaderAccount& app, AppAnalytics& analytics, AlertPresenter& alerts,
                            Workspace& workspace, FileChooser& files, QObject* parent = nullptr);
    ~DocumentDownloaderModel() override;

    Tab tab() const { return tab_; }
    const std::vector<DocumentSummary>& documents() const { return documents_; }
    bool loading() const { return loading_; }
    const std::optional<std::string>& loadError() const { return loadError_; }
    const std::map<std::string, TileState>& thumbnails() const { return thumbnails_; }
    const std::optional<std::string>& operation() const { return operation_; }
    const std::string& search() const { return search_; }
    DocumentSortMode sort() const { return sort_; }
    const std::optional<DocumentSummary>& renaming() const { return renaming_; }
    const std::set<std::string>& selection() const { return selection_; }
    const std::optional<FavoriteTree>& favorites() const { return favorites_; }
    bool favoritesLoading() const { return favoritesLoading_; }
    const std::optional<std::string>& favoritesError() const { return favoritesError_; }
    const std::string& favoriteDirectoryID() const { return favoriteDirectoryID_; }
    const std::shared_ptr<DocumentViewerModel>& viewer() const { return viewer_; }

    // What the viewer reaches through its downloader.
    QObject& lifetime() override { return *this; }
    DownloaderAccount& account() override { return app_; }
    AppAnalytics& analytics() override { return analytics_; }
    FileChooser& fileChooser() override { return files_; }
    Workspace& workspace() override { return workspace_; }

    void setSearch(std::string search);
    // Logs "change_setting" when the order changes.
    void setSort(DocumentSortMode sort);
    void setRenaming(std::optional<DocumentSummary> renaming);
    // The breadcrumb's way back, without analytics.
    void setFavoriteDirectoryID(std::string id);

    std::vector<DocumentSummary> visibleDocuments() const;
    std::vector<DocumentSummary> selectedDocuments() const;
    std::string statusText() const;

    QCoro::Task<> reload();
    QCoro::Task<> reloadFavorites();
    void openFavoriteFolder(const std::string& id);
    void selectTab(Tab tab);
    std::optional<DocumentSummary> summary(const std::optional<std::string>& id) const;
    void loadThumbnail(const DocumentSummary& document);
    void click(const DocumentSummary& document, SelectionModifiers modifiers);
    // A click on no document: no selection and no anchor for a later extending click.
    void clearSelection();
    // Every document the list shows (the search applied); the anchor stays.
    void selectAll();
    // Forgets the document's thumbnail state and asks for the thumbnail again.
    void reloadThumbnail(const DocumentSummary& document);
    std::vector<DocumentSummary> targets(const DocumentSummary& document) const;
    void update(const DocumentSummary& summary) override;

    // Opens the page viewer (not while busy); closing logs the viewer's close event.
    void open(const DocumentSummary& document, AnalyticsEvent::OpenFrom from);
    void closeViewer();

    // Document operations. Each does nothing while `operation` is set.
    void download(std::vector<DocumentSummary> documents);
    void rename(const DocumentSummary& document, const std::string& title);
    // Asks first; the deletion starts only when the user confirms.
    void deleteDocuments(std::vector<DocumentSummary> documents);
    QCoro::Task<> performDelete(std::vector<DocumentSummary> documents);
    // The operations' one failure path: analytics, sign-in refresh, log line, alert.
    QCoro::Task<> fail(std::string message, std::exception_ptr error, AnalyticsErrorContext context) override;

signals:
    void tabChanged();
    void documentsChanged();
    void loadingChanged();
    void loadErrorChanged();
    void thumbnailsChanged();
    void operationChanged();
    void searchChanged();
    void sortChanged();
    void renamingChanged();
    void selectionChanged();
    void favoritesChanged();
    void favoritesLoadingChanged();
    void favoritesErrorChanged();
    void favoriteDirectoryIDChanged();
    void viewerChanged();

private:
    void accountIDChanged();
    void resetForAccountChange();

    void setTab(Tab tab);
    void setDocuments(std::vector<DocumentSummary> documents);
    void setLoading(bool loading);
    void setLoadError(std::optional<std::string> error);
    void setThumbnails(std::map<std::string, TileState> thumbnails);
    void setOperation(std::optional<std::string> operation);
    void setSelection(std::set<std::string> selection);
    void setFavorites(std::optional<FavoriteTree> favorites);
    void setFavoritesLoading(bool loading);
    void setFavoritesError(std::optional<std::string> error);
    void eraseThumbnail(const std::string& id);
    void setViewer(std::shared_ptr<DocumentViewerModel> viewer);

    // The tasks: each holds the model weakly and checks it after every wait.
    static QCoro::Task<> thumbnailTask(QPointer<DocumentDownloaderModel> model, DocumentSummary document,
                                       std::int64_t generation);
    static QCoro::Task<> downloadTask(QPointer<DocumentDownloaderModel> model, std::vector<DocumentSummary> documents);
    static QCoro::Task<> exportTask(QPointer<DocumentDownloaderModel> model,
                                    std::vector<std::pair<DocumentSummary, std::filesystem::path>> pairs);
    static QCoro::Task<> renameTask(QPointer<DocumentDownloaderModel> model, DocumentSummary document,
                                    std::string title);
    static QCoro::Task<> confirmDelete(QPointer<DocumentDownloaderModel> model, std::vector<DocumentSummary> documents);
    static QCoro::Task<> performDeleteTask(QPointer<DocumentDownloaderModel> model,
                                           std::vector<DocumentSummary> documents);
    static QCoro::Task<> failTask(QPointer<DocumentDownloaderModel> model, std::string message,
                                  std::exception_ptr error, AnalyticsErrorContext context);

    DownloaderAccount& app_;
    AppAnalytics& analytics_;
    AlertPresenter& alerts_;
    Workspace& workspace_;
    FileChooser& files_;

    Tab tab_ = Tab::documents;
    std::vector<DocumentSummary> documents_;
    bool loading_ = false;
    std::optional<std::string> loadError_;
    std::map<std::string, TileState> thumbnails_;
    std::optional<std::string> operation_;
    std::string search_;
    DocumentSortMode sort_ = DocumentSortMode::newest;
    std::optional<DocumentSummary> renaming_;
    std::set<std::string> selection_;
    std::optional<std::string> selectionAnchor_;
    std::optional<FavoriteTree> favorites_;
    bool favoritesLoading_ = false;
    std::optional<std::string> favoritesError_;
    std::string favoriteDirectoryID_{FavoriteTree::rootID};
    std::shared_ptr<DocumentViewerModel> viewer_;
    std::int64_t generation_ = 0;
    // The account id last seen, so that repeats of it are no change.
    std::optional<std::string> lastAccountID_;
};

}  // namespace pavlune
