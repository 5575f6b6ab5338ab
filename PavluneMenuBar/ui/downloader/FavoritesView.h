#pragma once

#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include "downloader/DocumentDownloaderModel.h"
#include "ui/toolkit/SignInButton.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace pavlune {

class DocumentGridView;
class FavoritesGridModel;
class RetryPrompt;
class SignInPrompt;

// The favourites tab: the sign-in prompt when signed out; else the folder the downloader model
// shows, as a breadcrumb from the top folder and a grid of its folders, documents and missing
// documents; else the failed load's retry prompt, or a spinner while the tree is on its way.
// A folder opens with one click; a document with a double click or its menu ("開く",
// "ダウンロード"). While a document operation runs, document tiles take nothing; folders and the
// breadcrumb still work.
class FavoritesView final : public QWidget {
    Q_OBJECT
public:
    FavoritesView(DocumentDownloaderModel& model, SignInStarter signIn, QWidget* parent = nullptr);

    QWidget* currentContent() const;
    QWidget* browser() const { return browser_; }
    SignInPrompt* signInPrompt() const { return signIn_; }
    RetryPrompt* retryPrompt() const { return retry_; }
    QWidget* progress() const { return progress_; }
    DocumentGridView* grid() const { return grid_; }
    FavoritesGridModel* gridModel() const { return gridModel_; }
    // The breadcrumb's buttons, top folder first; the last has the property "primary" true.
    QList<QPushButton*> breadcrumb() const;
    // The context menu shown last, while it exists.
    QMenu* contextMenu() const { return menu_; }
    // The context menu of the document in `row` (what a context click does); null for another row.
    QMenu* showContextMenu(int row, const QPoint& globalPosition);

private:
    void sync();
    void syncBreadcrumb();
    void clicked(const QModelIndex& index);
    void doubleClicked(const QModelIndex& index);
    void openDocument(const DocumentSummary& document);

    DocumentDownloaderModel& model_;
    QStackedWidget* stack_;
    SignInPrompt* signIn_;
    QWidget* browser_;
    QWidget* crumbs_;
    QHBoxLayout* crumbRow_;
    DocumentGridView* grid_;
    FavoritesGridModel* gridModel_;
    RetryPrompt* retry_;
    QWidget* progress_;
    QPointer<QMenu> menu_;
    // When a click last opened a folder: the second click of a double click then lands on the
    // folder's content and must not open what lies there.
    QElapsedTimer folderOpened_;
};

}  // namespace pavlune
