#include "ui/guide/SetupGuideView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <stdexcept>

#include "AlertPresenter.h"
#include "DiagnosticLog.h"
#include "Localization.h"
#include "Workspace.h"
#include "app/AppModel.h"
#include "async/Detach.h"
#include "eula/EulaAgreementManager.h"
#include "guide/PrintSample.h"
#include "reporting/AnalyticsChoice.h"
#include "settings/AppPreferences.h"
#include "text/LocalizedText.h"
#include "text/UserErrorText.h"
#include "tools/SupportMail.h"
#include "ui/guide/GuideImage.h"
#include "ui/guide/GuidePages.h"
#include "panel/LinkOpener.h"
#include "ui/toolkit/LinkFailureNote.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

// The step list on its faint accent tint, reaching every edge.
class Sidebar final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor tint = ui::color(ui::ColorRole::accent, this);
        tint.setAlphaF(0.06f);
        painter.fillRect(rect(), tint);
    }
};

// One row of the step list; the current step's row lies on a rounded accent tint.
class StepRow final : public QLabel {
public:
    explicit StepRow(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setMinimumHeight(40);
        setContentsMargins(10, 0, 10, 0);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    void setCurrent(bool current) {
        current_ = current;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (current_) {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor tint = ui::color(ui::ColorRole::accent, this);
            tint.setAlphaF(0.15f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            painter.fillPath(path, tint);
        }
        QLabel::paintEvent(event);
    }

private:
    bool current_ = false;
};

// A wrapping text whose lines are made even: a heading a little too long for one line would
// otherwise leave its last word (in Japanese, a kana or two) alone on the second.
class BalancedLabel final : public QLabel {
public:
    explicit BalancedLabel(QWidget* parent) : QLabel(parent) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect area = contentsRect();
        const QRect lines(area.topLeft(), QSize(balancedWidth(area.width()), area.height()));
        style()->drawItemText(&painter, lines, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, palette(), isEnabled(),
                              text(), foregroundRole());
    }

private:
    int heightAt(int width) const {
        return fontMetrics().boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text()).height();
    }
    // The narrowest width that takes no more lines than the whole width does.
    int balancedWidth(int width) const {
        const int height = heightAt(width);
        int low = width / 2;
        int high = width;
        while (low < high) {
            const int middle = (low + high) / 2;
            if (heightAt(middle) <= height) high = middle;
            else low = middle + 1;
        }
        return high;
    }
};

QPushButton* footerButton(QWidget* parent) {
    auto* button = new QPushButton(parent);
    // Only the one default button answers Return, not whichever has the focus.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

SetupGuideView::SetupGuideView(AppModel& model, Step initialStep, std::function<void()> close,
                               std::function<void()> showAgreement, QWidget* parent)
    : QWidget(parent),
      model_(model),
      close_(std::move(close)),
      showAgreement_(std::move(showAgreement)),
      step_(initialStep),
      analyticsChoice_(new AnalyticsChoice(this)),
      links_(new LinkOpener(model.dependencies().desktop.workspace, this)),
      sampleFolder_(PrintSample::defaultFolder()) {
    setMinimumSize(900, 640);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new Sidebar(this);
    sidebar->setFixedWidth(236);
    auto* list = new QVBoxLayout(sidebar);
    list->setContentsMargins(18, 18, 18, 18);
    list->setSpacing(4);
    auto* title = new QLabel(lt("最初のセットアップ"), sidebar);
    title->setTextFormat(Qt::PlainText);
    title->setFont(ui::font(17, QFont::Bold));
    title->setContentsMargins(0, 0, 0, 12);
    list->addWidget(title);
    for (Step each : setup_guide::allSteps) {
        auto* stepRow = new StepRow(sidebar);
        stepRow->setText(QString::fromStdString(
            L("%@. %@", {std::to_string(setup_guide::rawValue(each) + 1), L(setup_guide::labelKey(each))})));
        list->addWidget(stepRow);
        rows_.push_back(stepRow);
    }
    list->addStretch(1);
    auto* note = ui::makeLabel(lt("途中でスキップしても、パヴルンコントロールパネルの [ガイド] からいつでも再開できます。"),
                               ui::TextStyle::caption, sidebar);
    note->setTextFormat(Qt::PlainText);
    ui::setTextColor(note, ui::ColorRole::secondaryText);
    list->addWidget(note);
    row->addWidget(sidebar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedWidth(1);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, ui::color(ui::ColorRole::separator, this));
    divider->setPalette(dividerPalette);
    row->addWidget(divider);

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(28, 20, 28, 16);
    column->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->setContentsMargins(0, 0, 0, 12);
    heading_ = new BalancedLabel(main);
    heading_->setFont(ui::font(22, QFont::Bold));
    subheading_ = ui::makeLabel({}, ui::TextStyle::body, main);
    subheading_->setTextFormat(Qt::PlainText);
    ui::setTextColor(subheading_, ui::ColorRole::secondaryText);
    header->addWidget(heading_);
    header->addWidget(subheading_);
    column->addLayout(header);

    scroll_ = new QScrollArea(main);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setObjectName(QStringLiteral("guidePageArea"));
    // The page area's frame: a 1 px separator line around the text background.
    const QColor separator = ui::color(ui::ColorRole::separator, this);
    const QColor background = ui::color(ui::ColorRole::textBackground, this);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea#guidePageArea { border: 1px solid %1; background: %2; }")
                               .arg(separator.name(QColor::HexArgb), background.name()));
    column->addWidget(scroll_, 1);
    scroll_->viewport()->installEventFilter(this);
    auto* linkNote = new ui::LinkFailureNote(*links_, main);
    linkNote->setContentsMargins(0, 12, 0, 0);
    column->addWidget(linkNote);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 12, 0, 0);
    skip_ = footerButton(main);
    skip_->setText(lt("このガイドをスキップ"));
    back_ = footerButton(main);
    back_->setText(lt("戻る"));
    forward_ = footerButton(main);
    // The steps without a forward button keep its place empty: "戻る" stays where it was, and a
    // second click where "次へ" was does not go back.
    QSizePolicy keepPlace = forward_->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    forward_->setSizePolicy(keepPlace);
    // As wide as its widest text, so that no text it takes moves "戻る" either.
    int forwardWidth = 0;
    for (Step each : setup_guide::allSteps) {
        for (const bool accepted : {false, true}) {
            const setup_guide::Footer buttons = setup_guide::footer(each, true, accepted, true);
            if (!buttons.hasForward) continue;
            forward_->setText(lt(buttons.forwardKey));
            forwardWidth = std::max(forwardWidth, forward_->sizeHint().width());
        }
    }
    forward_->setMinimumWidth(forwardWidth);
    footer->addWidget(skip_);
    footer->addStretch(1);
    footer->addWidget(back_);
    footer->addWidget(forward_);
    column->addLayout(footer);
    row->addWidget(main, 1);

    connect(skip_, &QPushButton::clicked, this, [this] { goTo(Step::agreement); });
    connect(back_, &QPushButton::clicked, this, &SetupGuideView::back);
    connect(forward_, &QPushButton::clicked, this, &SetupGuideView::next);

    connect(&model_, &AppModel::isSignedInChanged, this, &SetupGuideView::modelStateChanged);
    connect(&model_, &AppModel::termsAcceptedChanged, this, [this] {
        setAgreed(model_.termsAccepted());
        modelStateChanged();
    });
    connect(&model_, &AppModel::analyticsConsentChanged, this,
            [this] { analyticsChoice_->setShare(model_.analyticsConsent() != AnalyticsConsent::denied); });

    rebuildPage();
    refreshFrame();
}

SetupGuideView::~SetupGuideView() = default;

QString SetupGuideView::heading() const { return lt(setup_guide::headingKey(step_, troubleshooting_)); }
QString SetupGuideView::subheading() const { return lt(setup_guide::subheadingKey(step_, troubleshooting_)); }

QWidget* SetupGuideView::page() const { return scroll_->widget(); }

void SetupGuideView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Coming on screen, not a window manager's restore of a minimised window.
    if (event->spontaneous()) return;
    setAgreed(model_.termsAccepted());
    analyticsChoice_->setShare(model_.analyticsConsent() != AnalyticsConsent::denied);
    logStep();
}

void SetupGuideView::logStep() {
    model_.guideStep = setup_guide::analyticsStep(step_);
    model_.analytics().log(AnalyticsEvent::screenView(setup_guide::analyticsScreen(step_)));
}

void SetupGuideView::setStep(Step step) {
    const bool changed = step != step_;
    step_ = step;
    rebuildPage();
    refreshFrame();
    if (changed) logStep();
}

void SetupGuideView::goTo(Step step) {
    troubleshooting_ = false;
    setStep(step);
}

void SetupGuideView::setTroubleshooting(bool on) {
    if (troubleshooting_ == on) return;
    troubleshooting_ = on;
    rebuildPage();
    refreshFrame();
}

void SetupGuideView::setAgreed(bool agreed) {
    if (agreed_ == agreed) return;
    agreed_ = agreed;
    if (QWidget* current = page()) {
        if (auto* box = current->findChild<QCheckBox*>(QStringLiteral("agreementCheckBox"))) box->setChecked(agreed);
    }
    refreshFrame();
}

void SetupGuideView::back() {
    if (step_ == Step::printResult && troubleshooting_) {
        setTroubleshooting(false);
        return;
    }
    if (const auto before = setup_guide::stepBefore(step_)) goTo(*before);
}

void SetupGuideView::next() {
    if (step_ == Step::agreement) {
        finish();
        return;
    }
    if (const auto after = setup_guide::stepAfter(step_)) goTo(*after);
}

void SetupGuideView::finish() {
    if (finishing_) return;
    finishing_ = true;
    detach(runFinish());
}

QCoro::Task<> SetupGuideView::runFinish() {
    QPointer<SetupGuideView> self(this);
    AppModel& model = model_;
    // Asked before anything is recorded: only a first agreement gets the welcome alert.
    const bool hadAgreement = model.preferences().hasAnyEulaAgreement();
    model.guideFinished = true;
    model.analytics().log(AnalyticsEvent::guideComplete());
    model.preferences().setSetupGuideCompleted(true);
    model.eula().accept();
    model.setAnalyticsConsent(analyticsChoice_->share() ? AnalyticsConsent::granted : AnalyticsConsent::denied);
    if (!hadAgreement) {
        const std::shared_ptr<AlertPresenter> alerts = model.dependencies().desktop.alerts;
        AlertRequest request;
        request.message = lt("セットアップが完了しました");
        request.informativeText = lt("仮想印刷物ソリューション「パヴルン」のセットアップが完了しました。");
        request.buttons = {lt("OK")};
        request.escapeButton = 0;
        if (alerts) co_await alerts->present(std::move(request));
    }
    if (!self) co_return;
    self->finishing_ = false;
    if (self->close_) self->close_();
}

void SetupGuideView::signIn() {
    QWidget* host = window();
    QWindow* anchor = host->windowHandle();
    if (anchor == nullptr || !host->isVisible()) return;
    detach(runSignIn(anchor));
}

QCoro::Task<> SetupGuideView::runSignIn(QWindow* anchor) {
    QPointer<SetupGuideView> self(this);
    const bool signedIn = co_await model_.signIn(anchor);
    // Wherever the user went meanwhile, a completed sign-in leads to the first print.
    if (signedIn && self) self->goTo(Step::firstPrint);
}

void SetupGuideView::openSample() {
    std::filesystem::path file;
    try {
        file = PrintSample::write(PrintSample::text(AppLanguage::current()), sampleFolder_);
    } catch (const std::exception& error) {
        DiagnosticLog::app().write("app.log", "Cannot open the print sample", &error);
        detach(showSampleFailure(QString::fromStdString(userErrorText(error))));
        return;
    }
    const std::shared_ptr<Workspace> workspace = model_.dependencies().desktop.workspace;
    // A desktop without a text editor must not be told that one is open.
    if (!workspace || !workspace->openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())))) {
        const std::runtime_error error("no application opened the print sample");
        DiagnosticLog::app().write("app.log", "Cannot open the print sample", &error);
        detach(showSampleFailure(lt("テキストファイルを開くアプリケーションが見つかりませんでした。")));
        return;
    }
    goTo(Step::printResult);
}

QCoro::Task<> SetupGuideView::showSampleFailure(QString informativeText) {
    const std::shared_ptr<AlertPresenter> alerts = model_.dependencies().desktop.alerts;
    if (QWidget* host = window(); host->isVisible()) {
        host->raise();
        host->activateWindow();
    }
    if (!alerts) co_return;
    AlertRequest request;
    request.message = lt("テキストエディターでサンプルを開けませんでした");
    request.informativeText = std::move(informativeText);
    request.style = AlertStyle::warning;
    request.buttons = {lt("OK")};
    request.escapeButton = 0;
    co_await alerts->present(std::move(request));
}

void SetupGuideView::mailSupport() { links_->open(supportMailURL()); }

void SetupGuideView::openLink(const QUrl& url) { links_->open(url); }

void SetupGuideView::showAgreement() {
    if (showAgreement_) showAgreement_();
}

void SetupGuideView::modelStateChanged() {
    // The model signals every assignment; a page is only built anew for a real change.
    if (model_.isSignedIn() != pageSignedIn_ || model_.termsAccepted() != pageTermsAccepted_) rebuildPage();
    refreshFrame();
}

void SetupGuideView::rebuildPage() {
    pageSignedIn_ = model_.isSignedIn();
    pageTermsAccepted_ = model_.termsAccepted();
    QPushButton* defaultButton = nullptr;
    QWidget* page = makeGuidePage(*this, defaultButton);
    // The old page may be where the click that brought us here came from: it goes once that is over.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    // The page lies on the text background, as the area around it.
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, ui::color(ui::ColorRole::textBackground, this));
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    scroll_->setWidget(page);
    pageDefault_ = defaultButton;
    fitPictures();
}

bool SetupGuideView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_->viewport() && event->type() == QEvent::Resize) fitPictures();
    return QWidget::eventFilter(watched, event);
}

// A page taller than its area lets its wide pictures give up height, down to half of it, so that
// the items under a picture are in view: on the download step those are the only way forward.
void SetupGuideView::fitPictures() {
    QWidget* current = page();
    if (current == nullptr) return;
    std::vector<GuideImage*> pictures;
    for (GuideImage* picture : current->findChildren<GuideImage*>()) {
        if (!picture->hasWidthRatio() || picture->image().isNull()) continue;
        picture->setHeightLimit(std::nullopt);
        pictures.push_back(picture);
    }
    if (pictures.empty()) return;
    const int width = scroll_->viewport()->width();
    const int height = current->hasHeightForWidth() ? current->heightForWidth(width) : current->sizeHint().height();
    int excess = height - scroll_->viewport()->height();
    const QMargins margins = current->contentsMargins() + (current->layout() ? current->layout()->contentsMargins() : QMargins());
    for (GuideImage* picture : pictures) {
        if (excess <= 0) break;
        const int full = picture->heightForWidth(width - margins.left() - margins.right());
        const int kept = std::max(full / 2, full - excess);
        picture->setHeightLimit(kept);
        excess -= full - kept;
    }
}

void SetupGuideView::refreshFrame() {
    const QColor accent = ui::color(ui::ColorRole::accent, this);
    const QColor done = ui::color(ui::ColorRole::darkGreen, this);
    const QColor later = ui::color(ui::ColorRole::secondaryText, this);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        auto* row = static_cast<StepRow*>(rows_[i]);
        const int raw = static_cast<int>(i);
        const int current = setup_guide::rawValue(step_);
        row->setFont(ui::font(13, raw == current ? QFont::DemiBold : QFont::Normal));
        QPalette palette = row->palette();
        palette.setColor(QPalette::WindowText, raw == current ? accent : raw < current ? done : later);
        row->setPalette(palette);
        row->setCurrent(raw == current);
    }
    heading_->setText(heading());
    subheading_->setText(subheading());

    const setup_guide::Footer footer = setup_guide::footer(step_, model_.isSignedIn(), model_.termsAccepted(), agreed_);
    skip_->setVisible(footer.showsSkip);
    back_->setEnabled(footer.backEnabled);
    forward_->setVisible(footer.hasForward);
    if (footer.hasForward) {
        forward_->setText(lt(footer.forwardKey));
        forward_->setEnabled(footer.forwardEnabled);
    }
    // One default button: the forward button, or the page's own where the row has none.
    QPushButton* chosen = footer.hasForward ? forward_ : pageDefault_.data();
    for (QPushButton* button : {forward_, pageDefault_.data()}) {
        if (button != nullptr && button != chosen) button->setDefault(false);
    }
    if (chosen != nullptr) chosen->setDefault(true);
}

}  // namespace pavlune
