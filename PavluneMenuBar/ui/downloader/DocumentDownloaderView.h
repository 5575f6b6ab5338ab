#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "downloader/DocumentDownloaderModel.h"
#include "ui/toolkit/SignInButton.h"

class QAction;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace pavlune {

class DocumentGridModel;
class DocumentGridView;
class DocumentMenu;
class DocumentViewerModel;
class RenameDocumentSheet;
class RetryPrompt;
class SignInPrompt;
namespace ui {
class BusySpinner;
}

// The document downloader window: the browser (header with tabs, search, sort and refresh; the
// tab's content; footer with status and the actions on a multiple selection) or, while the model
// has a viewer open, the viewer slot. It reloads the list each time it is shown and when the
// signed-in account changes, and presents the rename sheet while the model names a document to
// rename. Closing only hides it.
class DocumentDownloaderView final : public QWidget {
    Q_OBJECT
public:
    // The widget that shows an open viewer; `back` leaves the viewer.
    using ViewerFactory =
        std::function<QWidget*(const std::shared_ptr<DocumentViewerModel>& viewer, QAction* back, QWidget* parent)>;

    DocumentDownloaderView(DocumentDownloaderModel& model, SignInStarter signIn, QWidget* parent = nullptr);
    ~DocumentDownloaderView() override;

    // What the favourites tab shows (a FavoritesView unless replaced); the view takes it over.
    void setFavoritesContent(QWidget* content);
    // What shows an open viewer (a DocumentViewerView unless replaced).
    void setViewerFactory(ViewerFactory factory);
    QWidget* favoritesContent() const { return favoritesContent_; }
    // The viewer's widget while one is open.
    QWidget* viewerWidget() const { return viewerWidget_; }

    DocumentDownloaderModel& model() const { return model_; }
    DocumentGridView* grid() const { return grid_; }
    DocumentGridModel* gridModel() const { return gridModel_; }
    // Leaves the viewer (the model's closeViewer).
    QAction* backAction() const { return back_; }
    QWidget* viewerSlot() const { return viewerSlot_; }
    QWidget* browser() const { return browser_; }
    QPushButton* documentsTab() const { return documentsTab_; }
    QPushButton* favoritesTab() const { return favoritesTab_; }
    QLineEdit* searchField() const { return search_; }
    QComboBox* sortMenu() const { return sort_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* downloadButton() const { return download_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* hintLabel() const { return hint_; }
    ui::BusySpinner* footerSpinner() const { return footerSpinner_; }
    SignInPrompt* signInPrompt() const { return signInPrompt_; }
    RetryPrompt* retryPrompt() const { return retryPrompt_; }
    QWidget* firstLoadIndicator() const { return firstLoad_; }
    // What the documents tab shows now.
    QWidget* documentsContentWidget() const;
    // The context menu shown last, while it exists.
    DocumentMenu* contextMenu() const;
    RenameDocumentSheet* renameSheet() const;

    // The context menu of the document in `row` at a global position (what a context click does).
    DocumentMenu* showContextMenu(int row, const QPoint& globalPosition);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* makeHeader();
    QWidget* makeFooter();
    void startReload();
    void accountIDChanged();
    void sync();
    void syncTab();
    void syncSearch();
    void syncSort();
    void syncContent();
    void syncFooter();
    void syncViewer();
    void syncRenaming();
    void sheetFinished();

    DocumentDownloaderModel& model_;
    std::optional<std::string> shownAccountID_;
    ViewerFactory viewerFactory_;

    QStackedWidget* root_;
    QWidget* browser_;
    QWidget* viewerSlot_;
    QWidget* viewerWidget_ = nullptr;
    QAction* back_;

    QButtonGroup* tabs_;
    QPushButton* documentsTab_;
    QPushButton* favoritesTab_;
    QWidget* searchBox_;
    QLineEdit* search_;
    QComboBox* sort_;
    QPushButton* refresh_;

    QStackedWidget* content_;
    QStackedWidget* documentsContent_;
    QWidget* favoritesContent_;
    SignInPrompt* signInPrompt_;
    RetryPrompt* retryPrompt_;
    QWidget* firstLoad_;
    DocumentGridView* grid_;
    DocumentGridModel* gridModel_;

    ui::BusySpinner* footerSpinner_;
    QLabel* status_;
    QPushButton* download_;
    QPushButton* delete_;
    QLabel* hint_;

    QPointer<DocumentMenu> menu_;
    QPointer<RenameDocumentSheet> sheet_;
};

}  // namespace pavlune
