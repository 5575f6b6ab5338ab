// The info section over a state in memory: the service row, the licence line and its load, the
// update rows, the legal notice and the consent box.

#include <gtest/gtest.h>

#include <stdexcept>

#include <QCheckBox>

#include "AppLanguage.h"
#include "ControlPanelTestSupport.h"
#include "ui/panel/InfoSection.h"

using namespace pavlune;
using paneltest::SectionFixture;

namespace {

QString eulaLine(SectionFixture<InfoSection>& f) {
    testing_support::drainEvents();
    return f.section->eulaStatusText();
}

}  // namespace

TEST(InfoSection, ServiceRowFollowsTheDaemonStatus) {
    SectionFixture<InfoSection> f;
    const std::pair<std::optional<DaemonStatus>, QString> cases[] = {
        {std::nullopt, "接続できません"},
        {DaemonStatus{"1.0.0", true, 9563, std::nullopt}, "動作中(ポート 9563)"},
        {DaemonStatus{"1.0.0", true, 19563, std::nullopt}, "動作中(ポート 19563)"},
        {DaemonStatus{"1.0.0", false, 9563, std::nullopt}, "停止中"},
        {DaemonStatus{"1.0.0", false, 0, std::nullopt}, "停止中"},
    };
    for (const auto& [status, text] : cases) {
        f.state.daemon = status;
        f.state.publish();
        EXPECT_EQ(f.section->serviceLabel()->text(), text);
    }
    // In English too, the port is written without grouping.
    ScopedVariable english("LANGUAGE", "en");
    f.state.daemon = DaemonStatus{"1.0.0", true, 19563, std::nullopt};
    f.state.publish();
    EXPECT_TRUE(f.section->serviceLabel()->text().contains("19563"));
}

TEST(InfoSection, AgreementLineFromTheServiceAnswer) {
    ScopedVariable tz("TZ", "UTC");
    struct Case {
        std::function<EulaAgreement()> answer;
        QString line;
    };
    const Case cases[] = {
        {[] { return EulaAgreement{1.0, 1700000000000}; }, "同意日時：2023/11/14 22:13"},
        {[] { return EulaAgreement{std::nullopt, 1700000000000}; }, "まだ利用許諾に同意していません。"},
        {[] { return EulaAgreement{0.0, 1700000000000}; }, "まだ利用許諾に同意していません。"},
        {[] { return EulaAgreement{1.0, std::nullopt}; }, "まだ利用許諾に同意していません。"},
        {[] { return EulaAgreement{1.0, 0}; }, "まだ利用許諾に同意していません。"},
        {[]() -> EulaAgreement { throw std::runtime_error("down"); }, "同意日時を取得できませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        SectionFixture<InfoSection> f("ja", [&c](PanelState& s) { s.eulaAnswer = c.answer; });
        EXPECT_EQ(eulaLine(f), c.line);
        EXPECT_EQ(f.state.eulaFetches, 1);
        EXPECT_TRUE(f.texts().contains(c.line));
    }
}

TEST(InfoSection, SignedOutAsksNothing) {
    SectionFixture<InfoSection> f("ja", [](PanelState& s) { s.setSignedIn(false); });
    EXPECT_EQ(eulaLine(f), "同意日時の確認にはサインインが必要です。");
    EXPECT_EQ(f.state.eulaFetches, 0);
}

TEST(InfoSection, SigningOutWhileTheAnswerIsPendingDropsIt) {
    SectionFixture<InfoSection> f("ja", [](PanelState& s) { s.eulaAnswer = nullptr; });
    EXPECT_EQ(eulaLine(f), "利用許諾への同意を確認しています…");
    f.state.setSignedIn(false);
    EXPECT_EQ(eulaLine(f), "同意日時の確認にはサインインが必要です。");
    f.state.answerEula([] { return EulaAgreement{1.0, 1700000000000}; });
    EXPECT_EQ(eulaLine(f), "同意日時の確認にはサインインが必要です。");

    // Signing in again asks afresh.
    f.state.setSignedIn(true);
    testing_support::drainEvents();
    EXPECT_EQ(f.state.eulaFetches, 2);
    EXPECT_TRUE(eulaLine(f).startsWith("同意日時："));
}

TEST(InfoSection, AnAnswerForTheOldAccountIsDropped) {
    SectionFixture<InfoSection> f("ja", [](PanelState& s) { s.eulaAnswer = nullptr; });
    f.state.id = "account-2";
    f.state.publish();
    EXPECT_EQ(f.state.eulaFetches, 2);
    // Both questions get the same answer here; the first one's must not land after the second.
    int answers = 0;
    f.state.answerEula([&answers]() -> EulaAgreement {
        if (++answers == 1) return EulaAgreement{1.0, 1700000000000};
        throw std::runtime_error("second");
    });
    EXPECT_EQ(eulaLine(f), "同意日時を取得できませんでした。");
}

TEST(InfoSection, OnlyTheRedRowWhenAnUpdateIsRequiredAndKnown) {
    SectionFixture<InfoSection> f("ja", [](PanelState& s) {
        s.updateRequired = true;
        s.update = AvailableUpdate{"2.0.1", QUrl("https://example.com/")};
    });
    const QStringList texts = f.texts();
    EXPECT_TRUE(texts.contains("このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。"));
    EXPECT_FALSE(texts.contains("新しいバージョン 2.0.1 があります。"));
    EXPECT_EQ(paneltest::buttons(*f.section, "ダウンロード").size(), 1u);

    f.state.updateRequired = false;
    f.state.publish();
    EXPECT_TRUE(f.texts().contains("新しいバージョン 2.0.1 があります。"));
    EXPECT_FALSE(f.texts().contains("このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。"));
    paneltest::button(*f.section, "ダウンロード")->click();
    EXPECT_EQ(f.state.updateDownloads, 1);
}

TEST(InfoSection, LegalNoticeOnlyForTheJapaneseMarketInAJapaneseRegion) {
    struct Case {
        const char* market;
        const char* lcAll;
        bool shown;
    };
    const Case cases[] = {
        {"JP", "ja_JP.UTF-8", true}, {"JP", "en_JP.UTF-8", true}, {"JP", "ja_JP", true},
        {"JP", "en_US.UTF-8", false}, {"JP", "ja", false}, {"JP", "C.UTF-8", false}, {"JP", nullptr, false},
        {"US", "ja_JP.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.market) + " " + (c.lcAll ? c.lcAll : "(none)"));
        ScopedVariable all("LC_ALL", c.lcAll), numeric("LC_NUMERIC", nullptr), lang("LANG", nullptr);
        ScopedVariable language("LANGUAGE", "ja");
        PanelState state(MarketProfile::resolve(c.market));
        InfoSection section(state);
        section.show();
        EXPECT_EQ(paneltest::button(section, "特定商取引法に基づく表示") != nullptr, c.shown);
    }
}

TEST(InfoSection, ConsentBoxIsOnUnlessDenied) {
    SectionFixture<InfoSection> f;
    QCheckBox* box = f.section->consentBox();
    EXPECT_TRUE(box->isChecked());  // undecided
    box->click();
    EXPECT_EQ(f.state.consentsSet, std::vector<AnalyticsConsent>{AnalyticsConsent::denied});
    EXPECT_FALSE(box->isChecked());
    box->click();
    EXPECT_EQ(f.state.consentsSet, (std::vector<AnalyticsConsent>{AnalyticsConsent::denied, AnalyticsConsent::granted}));
    // A change from elsewhere moves the box and sets nothing.
    f.state.consent = AnalyticsConsent::denied;
    f.state.publish();
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(f.state.consentsSet.size(), 2u);
}

TEST(InfoSection, ToolsAndWindowsAreStartedOnEveryPress) {
    SectionFixture<InfoSection> f;
    for (int i = 0; i < 2; ++i) {
        paneltest::button(*f.section, "ログを書き出す…")->click();
        paneltest::button(*f.section, "アンインストール…")->click();
    }
    paneltest::button(*f.section, "利用許諾を開く")->click();
    paneltest::button(*f.section, "ライセンスを表示")->click();
    paneltest::button(*f.section, "プライバシーポリシー")->click();
    testing_support::drainEvents();
    EXPECT_EQ(f.state.logExports, 2);
    EXPECT_EQ(f.state.uninstalls, 2);
    EXPECT_EQ(f.state.eulaShows, 1);
    EXPECT_EQ(f.state.licenseShows, 1);
    ASSERT_EQ(f.state.opened.size(), 1);
    EXPECT_EQ(f.state.opened[0].toString().toStdString(), AppLanguage::current().privacyPolicyURL());
}
