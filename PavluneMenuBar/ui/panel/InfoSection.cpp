#include "ui/panel/InfoSection.h"

#include <cstdlib>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppLanguage.h"
#include "PavluneConstants.h"
#include "async/Detach.h"
#include "text/DateText.h"
#include "ui/panel/ControlPanelSource.h"
#include "ui/panel/PanelWidgets.h"
#include "ui/toolkit/Card.h"
#include "ui/toolkit/SectionTitle.h"

namespace pavlune {

using namespace panel;

std::optional<std::string> systemRegionCode() {
    std::string name;
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            name = value;
            break;
        }
    }
    name = name.substr(0, name.find_first_of(".@"));
    const auto underscore = name.find('_');
    if (underscore == std::string::npos || underscore + 1 >= name.size()) return std::nullopt;
    return name.substr(underscore + 1);
}

namespace {

QWidget* row(QWidget* parent, QHBoxLayout** layout) {
    auto* widget = new QWidget(parent);
    *layout = buttonRow(widget);
    return widget;
}

}  // namespace

InfoSection::InfoSection(ControlPanelSource& source, QWidget* parent) : QWidget(parent), source_(&source) {
    QVBoxLayout* column = sectionColumn(this);
    column->addWidget(new ui::SectionTitle(lt("情報"), this));

    // The printer's own name is the title, unchanged.
    printerCard_ = new ui::Card({}, ui::ColorRole::accent, this);
    printerCard_->addWidget(text(lt("バージョン：%@", {PavluneConstants::displayVersion}), printerCard_));
    requiredRow_ = new QWidget(printerCard_);
    auto* requiredLayout = new QVBoxLayout(requiredRow_);
    requiredLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* required = text(lt("このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。"), requiredRow_);
    ui::setTextColor(required, ui::ColorRole::red);
    requiredLayout->addWidget(required);
    QPushButton* requiredDownload = button(lt("ダウンロード"), requiredRow_);
    requiredLayout->addWidget(requiredDownload);
    printerCard_->addWidget(requiredRow_);
    QHBoxLayout* availableLayout = nullptr;
    availableRow_ = row(printerCard_, &availableLayout);
    availableText_ = text({}, availableRow_);
    availableText_->setWordWrap(false);
    ui::setTextColor(availableText_, ui::ColorRole::orange);
    availableLayout->addWidget(availableText_);
    QPushButton* availableDownload = button(lt("ダウンロード"), availableRow_);
    availableLayout->addWidget(availableDownload);
    availableLayout->addStretch();
    printerCard_->addWidget(availableRow_);
    service_ = labelledRow(lt("サービス"), printerCard_->contentLayout(), printerCard_);
    for (QPushButton* download : {requiredDownload, availableDownload}) {
        connect(download, &QPushButton::clicked, this, [this] {
            if (source_) source_->openUpdateDownload();
        });
    }
    column->addWidget(printerCard_);

    auto* licence = new ui::Card(lt("利用許諾とプライバシーポリシーのご案内"), ui::ColorRole::accent, this);
    eulaText_ = secondaryText({}, licence);
    licence->addWidget(eulaText_);
    QPushButton* eula = button(lt("利用許諾を開く"), licence);
    licence->addWidget(eula);
    connect(eula, &QPushButton::clicked, this, [this] {
        if (source_) source_->showEula();
    });
    auto* privacy = new LinkButton(lt("プライバシーポリシー"), licence);
    licence->addWidget(privacy);
    connect(privacy, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUrl(QUrl(qs(AppLanguage::current().privacyPolicyURL())));
    });
    auto* legal = new LinkButton(lt("特定商取引法に基づく表示"), licence);
    legalLink_ = legal;
    licence->addWidget(legal);
    connect(legal, &QPushButton::clicked, this, [this] {
        if (source_) source_->openUrl(QUrl(qs(PavluneConstants::commercialTransactionsURL())));
    });
    column->addWidget(licence);

    auto* usage = new ui::Card(lt("利用状況の送信"), ui::ColorRole::accent, this);
    consent_ = new QCheckBox(lt("利用状況とクラッシュの情報を送信して、アプリの改善に協力する").replace(u'&', QStringLiteral("&&")), usage);
    usage->addWidget(consent_);
    // Only the user's clicks set the consent; the box follows the model's value otherwise.
    connect(consent_, &QCheckBox::clicked, this, [this](bool checked) {
        if (source_) source_->setAnalyticsConsent(checked ? AnalyticsConsent::granted : AnalyticsConsent::denied);
    });
    column->addWidget(usage);

    auto* notices = new ui::Card(lt("オープンソースライセンス"), ui::ColorRole::accent, this);
    notices->addWidget(secondaryText(lt("パヴルンで使用しているオープンソースソフトウェアのライセンス情報です。"), notices));
    notices->addWidget(text(lt("Qt、QCoro、qpdf、ICU、libzipなど、パヴルンで使用しているオープンソースソフトウェアのライセンスを確認できます。"), notices));
    QPushButton* showNotices = button(lt("ライセンスを表示"), notices);
    notices->addWidget(showNotices);
    connect(showNotices, &QPushButton::clicked, this, [this] {
        if (source_) source_->showLicenses();
    });
    column->addWidget(notices);

    auto* diagnostics = new ui::Card(lt("診断"), ui::ColorRole::accent, this);
    diagnostics->addWidget(text(lt("不具合の調査用に、このアプリとプリンターサービスのログを1つのファイルに書き出します。トークンなどの情報は含まれません。"),
                                diagnostics));
    QPushButton* exportLogs = button(lt("ログを書き出す…"), diagnostics);
    diagnostics->addWidget(exportLogs);
    // Not disabled while an export runs: the exporter asks and reports by itself.
    connect(exportLogs, &QPushButton::clicked, this, [this] {
        if (source_) detach(source_->exportLogs());
    });
    column->addWidget(diagnostics);

    auto* uninstall = new ui::Card(lt("アンインストール"), ui::ColorRole::accent, this);
    uninstall->addWidget(text(lt("プリンターとこのアプリを、このコンピューターから削除します。クラウドのドキュメントは削除されません。"
                                 "クラウドのドキュメントも削除するときは、先に「アカウント」の［パヴルンから退会］で退会してください。"),
                              uninstall));
    QPushButton* runUninstall = button(lt("アンインストール…"), uninstall);
    uninstall->addWidget(runUninstall);
    connect(runUninstall, &QPushButton::clicked, this, [this] {
        if (source_) detach(source_->uninstall());
    });
    column->addWidget(uninstall);

    connect(&source, &ControlPanelSource::changed, this, &InfoSection::refresh);
    setEulaStatus({});
    refresh();
}

void InfoSection::refresh() {
    if (!source_) return;
    const ControlPanelSource& s = *source_;
    printerCard_->titleLabel()->setText(qs(s.printerName()));
    const auto update = s.availableUpdate();
    requiredRow_->setVisible(s.isUpdateRequired());
    availableRow_->setVisible(!s.isUpdateRequired() && update.has_value());
    if (update) availableText_->setText(lt("新しいバージョン %@ があります。", {update->version}));

    const auto status = s.daemonStatus();
    if (!status) service_->setText(lt("接続できません"));
    else if (status->listening) service_->setText(lt("動作中(ポート %@)", {std::to_string(status->port)}));
    else service_->setText(lt("停止中"));

    legalLink_->setVisible(s.market().regionCode == "JP" && systemRegionCode() == "JP");
    consent_->setChecked(s.analyticsConsent() != AnalyticsConsent::denied);

    // A new account starts the agreement's question afresh; the old answer is dropped.
    if (eulaRunning_ && s.accountID() != eulaAccount_) startEulaLoad();
}

void InfoSection::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startEulaLoad();
}

void InfoSection::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    ++eulaGeneration_;  // the running question is cancelled
    eulaRunning_ = false;
}

void InfoSection::startEulaLoad() {
    if (!source_) return;
    ++eulaGeneration_;
    eulaRunning_ = true;
    eulaAccount_ = source_->accountID();
    detach(loadEulaStatus(this, eulaGeneration_));
}

QCoro::Task<> InfoSection::loadEulaStatus(QPointer<InfoSection> self, std::uint64_t generation) {
    QPointer<ControlPanelSource> source = self->source_;
    if (!source->isSignedIn()) {
        self->setEulaStatus({EulaStatus::signInRequired, {}});
        co_return;
    }
    self->setEulaStatus({EulaStatus::loading, {}});
    EulaStatus next;
    try {
        next = statusOf(co_await source->fetchEulaAgreement());
    } catch (const std::exception&) {
        next = {EulaStatus::failed, {}};
    }
    // Cancelled meanwhile (another account, the section gone or hidden): change nothing.
    if (!self || self->eulaGeneration_ != generation) co_return;
    self->setEulaStatus(next);
}

InfoSection::EulaStatus InfoSection::statusOf(const EulaAgreement& agreement) {
    if (agreement.version && *agreement.version > 0 && agreement.agreedAt && *agreement.agreedAt > 0)
        return {EulaStatus::agreed, QDateTime::fromMSecsSinceEpoch(*agreement.agreedAt)};
    return {EulaStatus::notAgreed, {}};
}

void InfoSection::setEulaStatus(EulaStatus status) {
    eulaStatus_ = std::move(status);
    eulaText_->setText(eulaStatusText());
}

QString InfoSection::eulaStatusText() const {
    switch (eulaStatus_.kind) {
    case EulaStatus::agreed: return lt("同意日時：%@", {dateText(eulaStatus_.date, "yMdjmm")});
    case EulaStatus::signInRequired: return lt("同意日時の確認にはサインインが必要です。");
    case EulaStatus::loading: return lt("利用許諾への同意を確認しています…");
    case EulaStatus::notAgreed: return lt("まだ利用許諾に同意していません。");
    case EulaStatus::failed: return lt("同意日時を取得できませんでした。");
    }
    return {};
}

}  // namespace pavlune
