#include "ui/windows/EulaWindow.h"

#include <QCloseEvent>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AlertPresenter.h"
#include "AppLanguage.h"
#include "Localization.h"
#include "Workspace.h"
#include "analytics/AppAnalytics.h"
#include "async/Detach.h"
#include "panel/LinkOpener.h"
#include "reporting/AnalyticsChoice.h"
#include "text/LocalizedText.h"
#include "ui/toolkit/AnalyticsConsentToggle.h"
#include "ui/toolkit/LinkFailureNote.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {
namespace {

// Only its own buttons (and Escape) end it: the window manager's close is refused.
class AgreementDialog final : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

QLabel* titleLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.4);
    label->setFont(font);
    return label;
}

QPlainTextEdit* bodyView(QWidget* parent) {
    auto* view = new QPlainTextEdit(parent);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->document()->setDocumentMargin(16);
    return view;
}

}  // namespace

EulaWindow::EulaWindow(Workspace& workspace, std::shared_ptr<AlertPresenter> alerts, AppAnalytics& analytics,
                       std::filesystem::path folder)
    : workspace_(workspace), alerts_(std::move(alerts)), analytics_(analytics), folder_(std::move(folder)) {}

EulaWindow::~EulaWindow() {
    delete reading_.data();
    delete dialog_.data();
}

QCoro::Task<> EulaWindow::showMissingAlert() {
    AlertRequest request;
    request.message = lt("利用許諾を表示できませんでした");
    request.informativeText = lt("アプリを再インストールしてください。");
    request.style = AlertStyle::warning;
    request.buttons = {QStringLiteral("OK")};
    request.escapeButton = 0;
    co_await alerts_->present(std::move(request));
}

void EulaWindow::show() {
    const auto document = EulaDocument::load(AppLanguage::current(), folder_);
    if (!document) {
        detach(showMissingAlert());
        return;
    }
    if (!reading_) {
        reading_ = new QWidget(nullptr, Qt::Window);
        reading_->setAttribute(Qt::WA_DeleteOnClose, false);
        auto* layout = new QVBoxLayout(reading_);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(16);
        readingTitle_ = titleLabel(reading_);
        layout->addWidget(readingTitle_);
        readingText_ = bodyView(reading_);
        layout->addWidget(readingText_, 1);
        auto* row = new QHBoxLayout;
        row->addStretch(1);
        auto* close = new QPushButton(lt("閉じる"), reading_);
        close->setDefault(true);
        close->setAutoDefault(true);
        QObject::connect(close, &QPushButton::clicked, reading_, &QWidget::close);
        row->addWidget(close);
        layout->addLayout(row);
        reading_->setMinimumSize(560, 480);
        reading_->resize(720, 640);
        ui::centreOnScreen(*reading_);
        ui::closeOnEscape(reading_);
    }
    const QString title = QString::fromStdString(document->title);
    reading_->setWindowTitle(title);
    readingTitle_->setText(title);
    readingText_->setPlainText(QString::fromStdString(document->body));
    reading_->show();
    reading_->raise();
    reading_->activateWindow();
}

QCoro::Task<AgreementAnswer> EulaWindow::askAgreement(bool asksAnalytics) {
    analytics_.log(AnalyticsEvent::screenView(AnalyticsScreen::eulaConsent));
    const auto document = EulaDocument::load(AppLanguage::current(), folder_);
    if (!document) {
        co_await showMissingAlert();
        co_return AgreementAnswer{};
    }

    auto* dialog = new AgreementDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    QPointer<QDialog> guard(dialog);
    dialog_ = dialog;
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowTitle(lt("利用許諾への同意が必要です"));
    auto* choice = new AnalyticsChoice(dialog);

    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    auto* headline = new QLabel(lt("印刷データを送信するには、利用許諾とプライバシーポリシーへの同意が必要です。"), dialog);
    headline->setTextFormat(Qt::PlainText);
    headline->setWordWrap(true);
    QFont headlineFont = headline->font();
    headlineFont.setBold(true);
    headline->setFont(headlineFont);
    layout->addWidget(headline);
    QLabel* title = titleLabel(dialog);
    title->setText(QString::fromStdString(document->title));
    layout->addWidget(title);
    QPlainTextEdit* body = bodyView(dialog);
    body->setPlainText(QString::fromStdString(document->body));
    layout->addWidget(body, 1);
    if (asksAnalytics) layout->addWidget(new AnalyticsConsentToggle(*choice, dialog));

    auto* row = new QHBoxLayout;
    auto* privacy = new QPushButton(lt("プライバシーポリシー"), dialog);
    privacy->setFlat(true);
    privacy->setAutoDefault(false);
    privacy->setCursor(Qt::PointingHandCursor);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    // The workspace outlives the window: held without being owned.
    auto* links = new LinkOpener(std::shared_ptr<Workspace>(std::shared_ptr<Workspace>(), &workspace_), dialog);
    QObject::connect(privacy, &QPushButton::clicked, dialog, [links] {
        links->open(QUrl(QString::fromStdString(AppLanguage::current().privacyPolicyURL())));
    });
    layout->addWidget(new ui::LinkFailureNote(*links, dialog));
    row->addWidget(privacy);
    row->addStretch(1);
    auto* decline = new QPushButton(lt("同意しない"), dialog);
    decline->setAutoDefault(false);
    QObject::connect(decline, &QPushButton::clicked, dialog, &QDialog::reject);
    row->addWidget(decline);
    auto* agree = new QPushButton(lt("同意する"), dialog);
    agree->setDefault(true);
    QObject::connect(agree, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(agree);
    layout->addLayout(row);

    dialog->setMinimumSize(560, 480);
    dialog->resize(720, 680);
    ui::centreOnScreen(*dialog);
    // Shown, not open(): open() would make it modal to a parent window only.
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    agree->setFocus();

    const int result = co_await qCoro(dialog, &QDialog::finished);
    AgreementAnswer answer;
    answer.agreed = result == QDialog::Accepted;
    if (guard) {
        if (asksAnalytics) answer.share = choice->share();
        guard->deleteLater();
    }
    co_return answer;
}

}  // namespace pavlune
