// The links and guide sections, the troubleshooting mail and the update-required card.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include "ControlPanelTestSupport.h"
#include "PavluneConstants.h"
#include "ui/panel/GuideSection.h"
#include "ui/panel/LinksSection.h"
#include "ui/panel/TroubleshootingCard.h"
#include "ui/panel/UpdateRequiredCard.h"

using namespace pavlune;
using paneltest::SectionFixture;

namespace {

// A folder of guide pictures of our own, with or without the store's code.
struct PictureCopy {
    explicit PictureCopy(bool withCode) {
        if (withCode) {
            QImage code(29, 29, QImage::Format_RGB32);
            code.fill(Qt::white);
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 29; ++x)
                    if ((x / 3 + y / 3) % 2 == 0) code.setPixel(x, y, qRgb(0, 0, 0));
            EXPECT_TRUE(code.save(dir.path() + "/AppStoreQr.jpg", "JPG", 100));
        }
    }
    QTemporaryDir dir;
    ScopedVariable variable{"PAVLUNE_GUIDE_ASSETS_DIR", dir.path().toLocal8Bit().constData()};
};

int pictures(QWidget& root) {
    int n = 0;
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && !label->pixmap().isNull()) ++n;
    return n;
}

}  // namespace

TEST(LinksSection, StoreCodeIsSharpAndLeftOutWhenMissing) {
    {
        PictureCopy copy(true);
        SectionFixture<LinksSection> f;
        ASSERT_NE(f.section->qrCode(), nullptr);
        const QImage shown = f.section->qrCode()->pixmap().toImage();
        EXPECT_EQ(shown.size(), QSize(80, 80));
        // Scaled without smoothing: only the picture's own two tones, no grey in between.
        for (int y = 0; y < 80; y += 3)
            for (int x = 0; x < 80; x += 3) {
                const int grey = qGray(shown.pixel(x, y));
                EXPECT_TRUE(grey < 40 || grey > 215) << x << "," << y << " " << grey;
            }
        EXPECT_EQ(pictures(*f.section), 1);
    }
    {
        PictureCopy copy(false);
        SectionFixture<LinksSection> f;
        EXPECT_EQ(f.section->qrCode(), nullptr);
        EXPECT_EQ(pictures(*f.section), 0);
        EXPECT_NE(paneltest::button(*f.section, "App Storeで見る"), nullptr);
    }
}

// A run from the build tree finds the code among the guide's pictures, drawn there by the build,
// as the guide itself does.
TEST(LinksSection, StoreCodeIsFoundInTheBuildTree) {
    SectionFixture<LinksSection> f;
    ASSERT_NE(f.section->qrCode(), nullptr);
    EXPECT_EQ(f.section->qrCode()->pixmap().size(), QSize(80, 80));
}

TEST(LinksSection, NamesThePrinterAndOpensEachLink) {
    SectionFixture<LinksSection> f("ja", [](PanelState& s) { s.name = "パヴルン 仮想プリンター"; });
    EXPECT_TRUE(f.texts().contains(
        "「パヴルン 仮想プリンター」で印刷した結果は、iPhone / iPadアプリで受信・閲覧・手書きをします。App Storeで入手してください。"));
    for (const char* link : {"App Storeで見る", "パヴルンWebサイト", "サーバーの稼働情報"}) paneltest::button(*f.section, link)->click();
    ASSERT_EQ(f.state.opened.size(), 3);
    EXPECT_EQ(f.state.opened[0].toString().toStdString(), PavluneConstants::appStoreURL());
    EXPECT_EQ(f.state.opened[1].toString().toStdString(), PavluneConstants::websiteURL());
    EXPECT_EQ(f.state.opened[2].toString().toStdString(), PavluneConstants::serviceStatusURL());
}

TEST(GuideSection, OpensTheGuideAndMailsSupportAtTheConfiguredAddress) {
    SectionFixture<GuideSection> f;
    paneltest::button(*f.section, "セットアップガイドを開く")->click();
    EXPECT_EQ(f.state.guideOpens, 1);
    paneltest::button(*f.section, "サポートへメールを送る")->click();
    ASSERT_EQ(f.state.opened.size(), 1);
    const std::string address = PavluneConstants::supportEmail();
    EXPECT_EQ(f.state.opened[0].toString(QUrl::FullyEncoded).toStdString(), "mailto:" + address);
    EXPECT_TRUE(f.state.opened[0].query().isEmpty());
    EXPECT_TRUE(f.texts().contains(QString::fromStdString(
        "メニューの「ログを書き出す…」で保存したファイルを添えて、" + address + " までメールをお送りください。")));
}

TEST(GuideSection, OnlyPlainAddressesMakeAMailLink) {
    EXPECT_EQ(mailURL("help@brelwick.example")->toString(QUrl::FullyEncoded), "mailto:help@brelwick.example");
    for (const char* bad : {"", "help", "help@", "help@host", "a b@host.example", "help@host.example?subject=x",
                            "help@host.example,other@host.example", "<help@host.example>", "help@host.example\n",
                            "help@@host.example", "help@host..example"}) {
        EXPECT_FALSE(mailURL(bad)) << bad;
    }
}

TEST(UpdateRequiredCard, TwoItemsWithoutAVersionThreeWithOne) {
    ScopedVariable language("LANGUAGE", "ja");
    PanelState state;
    UpdateRequiredCard card(state);
    card.show();
    const auto items = [&card] {
        testing_support::drainEvents();
        QStringList shown;
        QVBoxLayout* content = card.contentLayout();
        for (int i = 0; i < content->count(); ++i) {
            QWidget* w = content->itemAt(i)->widget();
            if (!w || !w->isVisibleTo(&card)) continue;
            if (auto* label = qobject_cast<QLabel*>(w)) shown << label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w)) shown << button->text();
        }
        return shown;
    };
    EXPECT_EQ(items(), (QStringList{"このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。", "ダウンロード"}));
    state.update = AvailableUpdate{"2.3.0", QUrl("https://example.com/")};
    state.publish();
    EXPECT_EQ(items(), (QStringList{"このバージョンは使えなくなりました。新しいバージョンをダウンロードしてください。",
                                    "新しいバージョン 2.3.0 があります。", "ダウンロード"}));
    card.downloadButton()->click();
    EXPECT_EQ(state.updateDownloads, 1);
}
