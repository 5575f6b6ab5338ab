#pragma once

#include <memory>
#include <vector>

#include <QAbstractScrollArea>

#include "viewer/ViewerLayout.h"

namespace pavlune {
class DocumentViewerModel;
}

namespace pavlune::ui {

// The viewer's column of pages: one painted surface in a scroll area over the column's virtual
// height (no child as tall as the document), drawing only the pages in view; a scroll by whole
// points moves what is shown and paints only the strip that came into view. Pages that came
// into view since the last pass (after a scroll, a resize or a change of the document) are
// announced to the model in one coalesced pass, and those that left it are withdrawn; when the
// model reloads the document, the pages in view are announced again, so none keeps its
// placeholder.
class PageColumn final : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PageColumn(std::shared_ptr<DocumentViewerModel> model, QWidget* parent = nullptr);

    const ViewerLayout& pageLayout() const { return layout_; }
    // The top of the view in the column, in points.
    double offset() const { return offset_; }
    void scrollToOffset(double offset);
    // The pages in view that showed their placeholder at the last paint.
    const std::vector<int>& placeholdersPainted() const { return placeholdersPainted_; }
    ViewerLayout::Range pagesInView() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    void updateScrollBar();
    QRect pageBand() const;
    // Shows the view at offset_, moved from `before`.
    void moved(double before);
    void scheduleAnnounce();
    void announce();
    void documentChanged();
    void imagesChanged();

    std::shared_ptr<DocumentViewerModel> model_;
    ViewerLayout layout_;
    std::vector<QSizeF> sizes_;  // each page's output size, read once per document
    double layoutScale_ = 0;
    double offset_ = 0;
    // Points per scroll-bar unit: above 1 only for a column taller than an int.
    double unit_ = 1;
    bool settingScrollBar_ = false;
    bool announceQueued_ = false;
    ViewerLayout::Range announced_;
    std::vector<int> placeholdersPainted_;
    int spinnerTimer_ = 0;
    int angle_ = 0;
};

}  // namespace pavlune::ui
