#include "ui/panel/AccountSection.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "async/Detach.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"
#include "ui/toolkit/SignInButton.h"

namespace pavlune {

using namespace panel;

AccountSection::AccountSection(ControlPanelSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* column = sectionColumn(this);
    column->addWidget(new ui::SectionTitle(lt("アカウント"), this));

    auto* accountCard = new ui::Card(lt("このコンピューターでサインイン中のアカウント"), ui::ColorRole::accent, this);
    signedIn_ = new QWidget(accountCard);
    auto* signedInLayout = new QVBoxLayout(signedIn_);
    signedInLayout->setContentsMargins(0, 0, 0, 0);
    account_ = labelledRow(lt("Appleアカウント"), signedInLayout, signedIn_);
    accountCard->addWidget(signedIn_);
    signedOut_ = new QWidget(accountCard);
    auto* signedOutLayout = new QVBoxLayout(signedOut_);
    signedOutLayout->setContentsMargins(0, 0, 0, 0);
    signedOutLayout->setSpacing(8);
    signedOutLayout->addWidget(text(lt("Appleでサインインしてください"), signedOut_));
    QPointer<ControlPanelSource> guarded(&source);
    signedOutLayout->addWidget(new SignInButton([guarded](QWidget* anchor) {
        if (guarded) guarded->signIn(anchor);
    }, signedOut_));
    accountCard->addWidget(signedOut_);
    column->addWidget(accountCard);

    signOutCard_ = new ui::Card(lt("パヴルンからサインアウト"), ui::ColorRole::accent, this);
    signOutCard_->addWidget(text(lt("このコンピューターの現在のユーザーでパヴルンからサインアウトします。サインアウト後は別のユーザーとしてサインインできます。"),
                                 signOutCard_));
    signOut_ = button(lt("パヴルンからサインアウト"), signOutCard_);
    signOutCard_->addWidget(signOut_);
    column->addWidget(signOutCard_);

    deleteCard_ = new ui::Card(lt("パヴルンから退会"), ui::ColorRole::red, this);
    deleteCard_->addWidget(text(lt("現在のアカウントでのパヴルンの利用を終了し、サーバー上のデータを消去します。"), deleteCard_));
    QLabel* warning = text(lt("この操作は取り消せません。"), deleteCard_);
    warning->setFont(ui::font(13, QFont::Bold));
    ui::setTextColor(warning, ui::ColorRole::orange);
    deleteCard_->addWidget(warning);
    delete_ = button(lt("パヴルンから退会"), deleteCard_);
    // The destructive role: drawn in red.
    delete_->setProperty("destructive", true);
    QPalette red = delete_->palette();
    red.setColor(QPalette::ButtonText, ui::color(ui::ColorRole::red, delete_));
    delete_->setPalette(red);
    deleteCard_->addWidget(delete_);
    column->addWidget(deleteCard_);

    connect(signOut_, &QPushButton::clicked, this, [this] { detach(confirmSignOut(source_)); });
    connect(delete_, &QPushButton::clicked, this, [this] { detach(confirmDeletion(source_)); });
    connect(&source, &ControlPanelSource::changed, this, &AccountSection::refresh);
    refresh();
}

void AccountSection::refresh() {
    if (!source_) return;
    const bool in = source_->isSignedIn();
    signedIn_->setVisible(in);
    signedOut_->setVisible(!in);
    signOutCard_->setVisible(in);
    deleteCard_->setVisible(in);
    const auto email = source_->accountEmail();
    account_->setText(email && !email->empty() ? qs(*email) : lt("Appleでサインイン済み"));
}

QCoro::Task<> AccountSection::confirmSignOut(QPointer<ControlPanelSource> source) {
    if (!source) co_return;
    AlertRequest request;
    request.message = lt("パヴルンからサインアウト");
    request.informativeText = lt("このコンピューターの現在のユーザーでパヴルンからサインアウトします。");
    request.style = AlertStyle::informational;
    request.buttons = {lt("サインアウト"), lt("キャンセル")};
    request.escapeButton = 1;
    const AlertResponse answer = co_await source->alert(std::move(request));
    if (answer.button == 0 && source) source->signOut();
}

QCoro::Task<> AccountSection::confirmDeletion(QPointer<ControlPanelSource> source) {
    if (!source) co_return;
    // Logged for every press, whatever the answer.
    source->logScreen(AnalyticsScreen::accountDelete);

    AlertRequest first;
    first.message = lt("パヴルンから退会");
    first.informativeText = lt("サーバー上のデータを消去し、パヴルンから退会します。") + QStringLiteral("\n\n") + lt("この操作は取り消せません。");
    first.style = AlertStyle::critical;
    first.buttons = {lt("退会を続ける"), lt("キャンセル")};
    first.destructiveButton = 0;
    first.defaultButton = 1;
    first.escapeButton = 1;
    if ((co_await source->alert(std::move(first))).button != 0 || !source) co_return;

    AlertRequest second;
    second.message = lt("パヴルンから退会（最終確認）");
    second.informativeText = lt("サーバー上のデータを消去して本当に退会しますか？");
    second.style = AlertStyle::critical;
    second.buttons = {lt("退会する"), lt("キャンセル")};
    second.destructiveButton = 0;
    second.defaultButton = 1;
    second.escapeButton = 1;
    if ((co_await source->alert(std::move(second))).button != 0 || !source) co_return;

    // Not awaited: the model turns signed out on success and reports a failure itself.
    detach(source->deleteAccount());
}

}  // namespace pavlune
