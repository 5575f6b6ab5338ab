// The home section over a state in memory: which status card, which buttons, which storage view.

#include <gtest/gtest.h>

#include <QPushButton>

#include "ControlPanelTestSupport.h"
#include "ui/panel/HomeSection.h"
#include "ui/panel/PrinterCard.h"
#include "ui/panel/StorageCard.h"
#include "ui/toolkit/Card.h"

using namespace pavlune;
using paneltest::SectionFixture;

namespace {

struct HomeCase {
    bool updateRequired;
    bool installed;
    bool signedIn;
    bool testPrinted;
    bool updateKnown;
    std::optional<bool> listening;  // none: no daemon status yet
    const char* statusTitle;
    bool updateCard;
    bool testPrintEnabled;  // every "テスト印刷" shown
    bool downloaderEnabled;
    const char* printerStatus;
};

}  // namespace

TEST(HomeSection, StatusCardButtonsAndPrinterStatusFollowTheState) {
    const HomeCase cases[] = {
        // Update required wins over everything, and hides the update card even when one is known.
        {true, false, true, true, true, true, "新しいバージョンが必要です", false, false, true, "見つかりません"},
        {true, true, true, true, false, std::nullopt, "新しいバージョンが必要です", false, true, true, "利用できます"},
        {false, false, false, false, false, true, "パヴルン 仮想プリンターが見つかりません", false, false, false, "見つかりません"},
        {false, false, true, true, true, false, "パヴルン 仮想プリンターが見つかりません", true, false, true, "見つかりません"},
        {false, true, false, false, false, true, "サインインが必要", false, false, false, "利用できます"},
        {false, true, true, false, false, false, "パヴルンのプリンターサービスが止まっています", false, true, true, "サービスが停止しています"},
        {false, true, true, false, false, true, "次はテスト印刷", false, true, true, "利用できます"},
        {false, true, true, true, true, std::nullopt, "利用できます", true, true, true, "利用できます"},
        {false, true, true, true, false, true, "利用できます", false, true, true, "利用できます"},
    };
    for (const HomeCase& c : cases) {
        SCOPED_TRACE(std::string(c.statusTitle) + (c.updateRequired ? " required" : "") + (c.installed ? " installed" : "") +
                     (c.signedIn ? " signed-in" : "") + (c.testPrinted ? " printed" : "") + (c.updateKnown ? " known" : ""));
        SectionFixture<HomeSection> f("ja", [&c](PanelState& s) {
            s.updateRequired = c.updateRequired;
            s.installed = c.installed;
            s.signedIn = c.signedIn;
            s.testPrinted = c.testPrinted;
            if (c.updateKnown) s.update = AvailableUpdate{"2.0.1", QUrl("https://example.com/")};
            if (c.listening) s.daemon = DaemonStatus{"1.0.0", *c.listening, 9563, std::nullopt};
        });
        ui::Card* status = f.section->statusCard();
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->titleLabel()->text(), QString::fromUtf8(c.statusTitle));
        EXPECT_EQ(f.section->updateCard()->isVisibleTo(f.section.get()), c.updateCard);
        if (c.updateCard) {
            EXPECT_TRUE(f.texts().contains("新しいバージョン 2.0.1 があります。"));
        }
        const auto prints = paneltest::buttons(*f.section, "テスト印刷");
        ASSERT_FALSE(prints.empty());
        for (QAbstractButton* print : prints) {
            // Status card 4's button is only there when it can be used.
            EXPECT_EQ(print->isEnabled(), c.testPrintEnabled);
        }
        EXPECT_EQ(paneltest::button(*f.section, "ドキュメントのダウンロードを開く")->isEnabled(), c.downloaderEnabled);
        EXPECT_EQ(f.section->printerCard()->statusLabel()->text(), QString::fromUtf8(c.printerStatus));
        // Savings and storage only for a signed-in user.
        EXPECT_EQ(f.section->storageCard()->isVisibleTo(f.section.get()), c.signedIn);
    }
}

// Until the keyring is unlocked the sign-in cannot be read: the panel says what it waits for
// instead of asking to sign in (or saying all is ready while print jobs wait).
TEST(HomeSection, AKeyringWaitingToBeUnlockedIsTheStatusUntilItIs) {
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        SectionFixture<HomeSection> f("ja", [signedIn](PanelState& s) {
            s.signedIn = signedIn;
            s.keyringWaiting = true;
        });
        EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "キーリングのロック解除を待っています");
        f.state.keyringWaiting = false;
        f.state.publish();
        EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), signedIn ? "利用できます" : "サインインが必要");
    }
    // Not over an update that is required or a printer that is missing.
    SectionFixture<HomeSection> missing("ja", [](PanelState& s) {
        s.installed = false;
        s.keyringWaiting = true;
    });
    EXPECT_EQ(missing.section->statusCard()->titleLabel()->text(), "パヴルン 仮想プリンターが見つかりません");
}

TEST(HomeSection, ReadyCardNamesThePrinterAndFollowsChanges) {
    SectionFixture<HomeSection> f("ja", [](PanelState& s) {
        s.name = "パヴルン 仮想プリンター";
        s.testPrinted = false;
    });
    EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "次はテスト印刷");
    f.state.testPrinted = true;
    f.state.publish();
    EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "利用できます");
    EXPECT_TRUE(f.texts().contains("「パヴルン 仮想プリンター」で印刷すると、iPhone / iPadのパヴルンに届きます。"));
}

TEST(HomeSection, StorageShowsEachLoadState) {
    SectionFixture<HomeSection> f("en");
    StorageCard& card = *f.section->storageCard();
    const auto shown = [&card](QWidget* w) { return w->isVisibleTo(&card); };

    for (const StorageState& state : {StorageState(load_state::Idle{}), StorageState(load_state::Loading{})}) {
        f.state.storageState = state;
        f.state.publish();
        EXPECT_TRUE(shown(card.spinner()));
        EXPECT_FALSE(shown(card.amountLabel()));
        EXPECT_FALSE(shown(card.retryButton()));
    }

    f.state.storageState = load_state::Failed{"The server did not answer."};
    f.state.publish();
    EXPECT_FALSE(shown(card.spinner()));
    EXPECT_EQ(card.messageLabel()->text(), "The server did not answer.");
    ASSERT_TRUE(shown(card.retryButton()));
    f.state.calls.clear();
    card.retryButton()->click();
    testing_support::drainEvents();
    EXPECT_EQ(f.state.calls, std::vector<std::string>{"refreshAccountDetails"});

    f.state.storageState = load_state::UserNotFound{};
    f.state.publish();
    EXPECT_FALSE(shown(card.retryButton()));
    EXPECT_TRUE(shown(card.messageLabel()));
    EXPECT_NE(card.messageLabel()->text(), QString("The server did not answer."));

    for (const auto& [bytes, text] : std::vector<std::pair<std::int64_t, QString>>{
             {0, "0 bytes"}, {1536, "1.5 kB"}, {1572864, "1.5 MB"}, {5LL << 30, "5.0 GB"}}) {
        f.state.storageState = load_state::Loaded<StorageDisplayState>{{bytes, 0}};
        f.state.publish();
        EXPECT_FALSE(shown(card.spinner()));
        EXPECT_FALSE(shown(card.messageLabel()));
        EXPECT_EQ(card.amountLabel()->text(), text);
    }
}

TEST(HomeSection, ButtonsReachTheModelAndTheDesktop) {
    SectionFixture<HomeSection> f("ja", [](PanelState& s) { s.installed = false; });
    paneltest::button(*f.section, "プリンターの設定を開く")->click();
    paneltest::button(*f.section, "最初のセットアップ")->click();
    paneltest::button(*f.section, "ドキュメントのダウンロードを開く")->click();
    EXPECT_EQ(f.state.printerSettingsOpens, 1);
    EXPECT_EQ(f.state.guideOpens, 1);
    EXPECT_EQ(f.state.downloaderOpens, 1);

    f.state.installed = true;
    f.state.testPrinted = false;
    f.state.update = AvailableUpdate{"2.0.1", QUrl("https://example.com/")};
    f.state.publish();
    for (QAbstractButton* print : paneltest::buttons(*f.section, "テスト印刷")) print->click();
    paneltest::button(*f.section, "ダウンロード")->click();
    EXPECT_EQ(f.state.testPrints, 2);
    EXPECT_EQ(f.state.updateDownloads, 1);
}

// "Not found" has two causes with different remedies: a missing queue is registered again, a
// print service that does not answer is started.
TEST(HomeSection, AMissingQueueAndAStoppedPrintServiceGetTheirOwnAdvice) {
    struct Case {
        bool schedulerAnswered;
        const char* title;
        const char* command;
        const char* otherCommand;
        const char* printerStatus;
        bool settingsButton;
    };
    const Case cases[] = {
        {true, "パヴルン 仮想プリンターが見つかりません", "sudo pavlune-printer-setup register", "sudo systemctl start cups",
         "見つかりません", true},
        {false, "印刷サービスが応答しません", "sudo systemctl start cups", "sudo pavlune-printer-setup register",
         "印刷サービスが応答しません", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SectionFixture<HomeSection> f("ja", [&c](PanelState& s) {
            s.installed = false;
            s.printServiceAnswered = c.schedulerAnswered;
        });
        EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), QString::fromUtf8(c.title));
        const QStringList texts = f.texts();
        EXPECT_TRUE(texts.contains(QString::fromUtf8(c.command))) << texts.join(u'|').toStdString();
        EXPECT_FALSE(texts.contains(QString::fromUtf8(c.otherCommand)));
        EXPECT_FALSE(texts.contains("パッケージをインストールし直してください。"));
        EXPECT_EQ(f.section->printerCard()->statusLabel()->text(), QString::fromUtf8(c.printerStatus));
        EXPECT_EQ(paneltest::button(*f.section, "プリンターの設定を開く") != nullptr, c.settingsButton);
        for (QAbstractButton* print : paneltest::buttons(*f.section, "テスト印刷")) EXPECT_FALSE(print->isEnabled());
    }

    // In English, with nothing left in Japanese.
    SectionFixture<HomeSection> f("en", [](PanelState& s) {
        s.installed = false;
        s.printServiceAnswered = false;
    });
    EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "The print service is not responding");
    for (const QString& text : f.texts()) EXPECT_FALSE(text.contains(QStringLiteral("印刷"))) << text.toStdString();
}

// A daemon that does not answer its link, or answers without listening, is no reason to reinstall:
// the card names the daemon and gives the command that starts it again.
TEST(HomeSection, APrinterDaemonThatIsDownGetsTheCommandThatStartsIt) {
    struct Case {
        const char* name;
        bool daemonAnswered;
        std::optional<DaemonStatus> daemon;
        const char* printerStatus;
    };
    const Case cases[] = {
        {"status call failed", false, std::nullopt, "プリンターサービスが応答しません"},
        {"answers, not listening", true, DaemonStatus{"1.0.0", false, 9563, std::nullopt}, "サービスが停止しています"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionFixture<HomeSection> f("ja", [&c](PanelState& s) {
            s.daemonAnswered = c.daemonAnswered;
            s.daemon = c.daemon;
        });
        EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "パヴルンのプリンターサービスが止まっています");
        const QStringList texts = f.texts();
        EXPECT_TRUE(texts.contains("sudo systemctl restart pavlune-printerd.service")) << texts.join(u'|').toStdString();
        EXPECT_FALSE(texts.contains("sudo pavlune-printer-setup register"));
        EXPECT_FALSE(texts.contains("sudo systemctl start cups"));
        EXPECT_EQ(f.section->printerCard()->statusLabel()->text(), QString::fromUtf8(c.printerStatus));
        EXPECT_EQ(paneltest::button(*f.section, "プリンターの設定を開く"), nullptr);
    }

    // In English, with nothing left in Japanese.
    SectionFixture<HomeSection> f("en", [](PanelState& s) { s.daemonAnswered = false; });
    EXPECT_EQ(f.section->statusCard()->titleLabel()->text(), "The Brelwick printer service is stopped");
    EXPECT_EQ(f.section->printerCard()->statusLabel()->text(), "The printer service is not responding");
    for (const QString& text : f.texts()) EXPECT_FALSE(text.contains(QStringLiteral("サービス"))) << text.toStdString();
}
