#pragma once

#include <functional>
#include <memory>

#include <QLabel>
#include <QWidget>

class QAction;
class QPushButton;
class QStackedWidget;

namespace pavlune {
class DocumentViewerModel;
}

namespace pavlune::ui {

class PageColumn;

// A label of at most `lines` lines, the last ending in "…" when the text does not fit; the text
// is plain (a document's title comes from outside).
class LinesLabel final : public QLabel {
    Q_OBJECT
public:
    LinesLabel(int lines, QWidget* parent = nullptr);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    int lines_;
    QString full_;
};

// One opened document in the downloader window: a header (back, title and its line of page count
// and dates, refresh, save), a divider, and the pages, the error or the preparing state. It shows
// the viewer model and forwards every control to it, or to `back`. Escape goes back; Ctrl+S saves
// while the save button is enabled. The pages take the focus once loaded and scroll with Page Up,
// Page Down, Space (Shift+Space back) and the arrows; the page keys also while a header button
// has the focus.
class DocumentViewerView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double maxPageWidth = 820;

    DocumentViewerView(std::shared_ptr<DocumentViewerModel> model, std::function<void()> back,
                       QWidget* parent = nullptr);

    const std::shared_ptr<DocumentViewerModel>& model() const { return model_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* refreshButton() const { return refresh_; }
    QPushButton* saveButton() const { return save_; }
    QAction* saveAction() const { return saveAction_; }
    QAction* backAction() const { return backAction_; }
    // The page column once the document is loaded; null before.
    PageColumn* pageColumn() const { return column_; }
    QWidget* currentContent() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void sync();
    void goBack();

    std::shared_ptr<DocumentViewerModel> model_;
    std::function<void()> onBack_;
    QPushButton* back_;
    LinesLabel* title_;
    QLabel* meta_;
    QPushButton* refresh_;
    QPushButton* save_;
    QAction* saveAction_;
    QAction* backAction_;
    QStackedWidget* content_;
    QWidget* preparing_;
    QWidget* error_;
    QLabel* errorText_;
    PageColumn* column_ = nullptr;
};

}  // namespace pavlune::ui
