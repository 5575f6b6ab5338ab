#include "ui/viewer/DocumentViewerView.h"

#include <optional>

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Localization.h"
#include "text/LocalizedText.h"
#include "ui/toolkit/BusySpinner.h"
#include "ui/toolkit/TextFit.h"
#include "ui/toolkit/Toolkit.h"
#include "ui/viewer/PageColumn.h"
#include "viewer/DocumentViewerModel.h"

namespace pavlune::ui {

LinesLabel::LinesLabel(int lines, QWidget* parent) : QLabel(parent), lines_(lines) {
    setElidesText(this);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LinesLabel::setFullText(const QString& text) {
    if (text == full_ && !QLabel::text().isEmpty()) return;
    full_ = text;
    elide();
    updateGeometry();
}

QSize LinesLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const int lines = std::max(1, static_cast<int>(QLabel::text().count(u'\n')) + 1);
    return {metrics.horizontalAdvance(full_) + 2, metrics.lineSpacing() * lines};
}

QSize LinesLabel::minimumSizeHint() const { return {40, sizeHint().height()}; }

void LinesLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    const int before = static_cast<int>(QLabel::text().count(u'\n'));
    elide();
    if (static_cast<int>(QLabel::text().count(u'\n')) != before) updateGeometry();
}

void LinesLabel::elide() {
    // One line per line break of the text itself would overrun the limit: they count as spaces.
    QString flat = full_;
    flat.replace(u'\n', u' ');
    QLabel::setText(elideLines(flat, QFontMetrics(font()), std::max(1, width()), lines_));
}

DocumentViewerView::DocumentViewerView(std::shared_ptr<DocumentViewerModel> model, std::function<void()> back,
                                       QWidget* parent)
    : QWidget(parent), model_(std::move(model)), onBack_(std::move(back)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(14);
    back_ = new QPushButton(lt("←  一覧に戻る"), header);
    back_->setToolTip(lt("ドキュメント一覧に戻ります").toHtmlEscaped());
    connect(back_, &QPushButton::clicked, this, &DocumentViewerView::goBack);
    row->addWidget(back_, 0, Qt::AlignTop);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(4);
    title_ = new LinesLabel(2, header);
    title_->setFont(ui::font(15, QFont::Bold));
    // Wraps between its parts, never inside one (see sync()), where the window is made narrow.
    meta_ = makeLabel({}, TextStyle::caption, header);
    setTextColor(meta_, ColorRole::secondaryText);
    titleBlock->addWidget(title_);
    titleBlock->addWidget(meta_);
    row->addLayout(titleBlock, 1);
    row->setAlignment(titleBlock, Qt::AlignTop);

    refresh_ = new QPushButton(header);
    refresh_->setToolTip(lt("ドキュメントの最新の状態を取得します").toHtmlEscaped());
    connect(refresh_, &QPushButton::clicked, this, [this] { model_->refresh(); });
    row->addWidget(refresh_, 0, Qt::AlignTop);
    save_ = new QPushButton(header);
    save_->setToolTip(lt("手書きを重ねたPDFを作成し、保存先を選びます").toHtmlEscaped());
    connect(save_, &QPushButton::clicked, this, [this] { model_->save(); });
    row->addWidget(save_, 0, Qt::AlignTop);
    root->addWidget(header);
    root->addWidget(divider(this));

    content_ = new QStackedWidget(this);
    preparing_ = new QWidget(content_);
    {
        auto* column = new QVBoxLayout(preparing_);
        column->addStretch(1);
        auto* spinner = new BusySpinner(20, preparing_);
        column->addWidget(spinner, 0, Qt::AlignHCenter);
        auto* label = makeLabel(lt("表示を準備しています…"), TextStyle::body, preparing_);
        // The whole width, the text centred in it (see the error's text below).
        label->setAlignment(Qt::AlignHCenter);
        column->addWidget(label);
        column->addStretch(1);
    }
    error_ = new QWidget(content_);
    {
        auto* column = new QVBoxLayout(error_);
        column->setSpacing(12);
        column->addStretch(1);
        errorText_ = makeLabel({}, TextStyle::body, error_);
        errorText_->setAlignment(Qt::AlignHCenter);
        setTextColor(errorText_, ColorRole::secondaryText);
        // The whole width, the text centred in it: a wrapping label aligned in its row gets a
        // guessed width and one line's height, and clips a longer message.
        errorText_->setWordWrap(true);
        column->addWidget(errorText_);
        auto* again = new QPushButton(lt("←  一覧に戻る"), error_);
        connect(again, &QPushButton::clicked, this, &DocumentViewerView::goBack);
        column->addWidget(again, 0, Qt::AlignHCenter);
        column->addStretch(1);
    }
    content_->addWidget(preparing_);
    content_->addWidget(error_);
    root->addWidget(content_, 1);

    // The window's shortcuts while the viewer is shown: the browser is hidden meanwhile.
    backAction_ = new QAction(this);
    backAction_->setShortcut(QKeySequence(QKeySequence::Cancel));
    backAction_->setShortcutContext(Qt::WindowShortcut);
    connect(backAction_, &QAction::triggered, this, &DocumentViewerView::goBack);
    addAction(backAction_);
    saveAction_ = new QAction(this);
    saveAction_->setShortcut(QKeySequence::Save);
    saveAction_->setShortcutContext(Qt::WindowShortcut);
    connect(saveAction_, &QAction::triggered, this, [this] {
        if (save_->isEnabled()) model_->save();
    });
    addAction(saveAction_);

    DocumentViewerModel* m = model_.get();
    for (auto signal : {&DocumentViewerModel::summaryChanged, &DocumentViewerModel::documentChanged,
                        &DocumentViewerModel::errorChanged, &DocumentViewerModel::refreshingChanged,
                        &DocumentViewerModel::savingChanged})
        connect(m, signal, this, &DocumentViewerView::sync);
    sync();
}

void DocumentViewerView::keyPressEvent(QKeyEvent* event) {
    // What the pages or a header button left unanswered.
    if (column_ == nullptr || content_->currentWidget() != column_) {
        QWidget::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    std::optional<QAbstractSlider::SliderAction> action;
    if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
        const bool shift = modifiers == Qt::ShiftModifier;
        switch (event->key()) {
        case Qt::Key_Space: action = shift ? QAbstractSlider::SliderPageStepSub : QAbstractSlider::SliderPageStepAdd; break;
        case Qt::Key_PageDown: action = QAbstractSlider::SliderPageStepAdd; break;
        case Qt::Key_PageUp: action = QAbstractSlider::SliderPageStepSub; break;
        case Qt::Key_Down: action = QAbstractSlider::SliderSingleStepAdd; break;
        case Qt::Key_Up: action = QAbstractSlider::SliderSingleStepSub; break;
        default: break;
        }
    }
    if (!action) {
        QWidget::keyPressEvent(event);
        return;
    }
    column_->verticalScrollBar()->triggerAction(*action);
    event->accept();
}

void DocumentViewerView::goBack() {
    if (onBack_) onBack_();
}

QWidget* DocumentViewerView::currentContent() const { return content_->currentWidget(); }

void DocumentViewerView::sync() {
    const DocumentViewerModel& m = *model_;
    title_->setFullText(QString::fromStdString(m.summary().displayTitle()));
    QStringList parts = QString::fromStdString(m.metaText()).split(QStringLiteral("  ·  "));
    for (QString& part : parts) part.replace(u' ', QChar(0x00A0));
    meta_->setText(parts.join(QStringLiteral("  ·  ")));
    refresh_->setText(lt(m.refreshing() ? "↻  更新中…" : "↻  ドキュメントを更新"));
    save_->setText(lt(m.saving() ? "PDFを保存中…" : "↓  PDFとして保存"));
    const bool enabled = m.document().has_value() && !m.refreshing() && !m.saving();
    refresh_->setEnabled(enabled);
    save_->setEnabled(enabled);
    saveAction_->setEnabled(enabled);

    if (m.document()) {
        const bool justMade = column_ == nullptr;
        if (justMade) {
            column_ = new PageColumn(model_, content_);
            content_->addWidget(column_);
        }
        content_->setCurrentWidget(column_);
        // The pages take the focus once they are what is shown.
        if (justMade) column_->setFocus();
    } else if (m.error()) {
        errorText_->setText(QString::fromStdString(*m.error()));
        content_->setCurrentWidget(error_);
    } else {
        content_->setCurrentWidget(preparing_);
    }
}

}  // namespace pavlune::ui
