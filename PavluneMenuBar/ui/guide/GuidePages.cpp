#include "ui/guide/GuidePages.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include "Localization.h"
#include "PavluneConstants.h"
#include "Workspace.h"
#include "app/AppModel.h"
#include "guide/GuideAssets.h"
#include "text/LocalizedText.h"
#include "ui/guide/GuideImage.h"
#include "ui/guide/GuideItem.h"
#include "ui/toolkit/AnalyticsConsentToggle.h"
#include "ui/toolkit/Toolkit.h"

namespace pavlune {

namespace {

using Step = SetupGuideStep;

// A text on a rounded, filled and optionally outlined box: the badges and the note. The box is
// as wide as its text on one line, or as the room it gets when that is less.
class BoxedLabel final : public QLabel {
public:
    BoxedLabel(const QString& text, QColor fill, QColor outline, double radius, QMargins padding, QWidget* parent)
        : QLabel(text, parent), fill_(fill), outline_(outline), radius_(radius) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setContentsMargins(padding);
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    }

    // A wrapping label guesses a width of its own, narrower than the room a layout measured its
    // height in: left-aligned, it got that guess and the lines of the wider room, and cut its
    // last line. Its one-line width instead is either what it gets or more than the room.
    QSize sizeHint() const override {
        const QMargins margins = contentsMargins();
        const int width = fontMetrics().horizontalAdvance(text()) + margins.left() + margins.right() + 2;
        return {width, heightForWidth(width)};
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        painter.fillPath(path, fill_);
        if (outline_.alpha() > 0) {
            painter.setPen(QPen(outline_, 1));
            painter.drawPath(path);
        }
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    QColor fill_;
    QColor outline_;
    double radius_;
};

QLabel* greenBadge(const QString& content, QWidget* parent) {
    QColor green = ui::color(ui::ColorRole::darkGreen, parent);
    QColor fill = green;
    fill.setAlphaF(0.12f);
    auto* badge = new BoxedLabel(content, fill, Qt::transparent, 8, QMargins(12, 8, 12, 8), parent);
    QPalette palette = badge->palette();
    palette.setColor(QPalette::WindowText, green);
    badge->setPalette(palette);
    badge->setFont(ui::font(ui::TextStyle::body));
    return badge;
}

QLabel* plainText(const QString& content, QWidget* parent) {
    QLabel* label = ui::makeLabel(content, ui::TextStyle::body, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* pushButton(const QString& title, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setAutoDefault(false);
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

// A link: the accent text of a flat button, opened through the workspace.
QPushButton* linkButton(const QString& title, QWidget* parent) {
    auto* link = pushButton(title, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    QPalette palette = link->palette();
    palette.setColor(QPalette::ButtonText, ui::color(ui::ColorRole::accent, parent));
    link->setPalette(palette);
    link->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; text-align: left; }"));
    return link;
}

// `item` with extra room above it.
QWidget* spaced(QWidget* item, int extraTop, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, extraTop, 0, 0);
    item->setParent(box);
    layout->addWidget(item, 0, Qt::AlignLeft);
    return box;
}

void openLink(GuidePageHost& view, const std::string& url) { view.openLink(QUrl(QString::fromStdString(url))); }

struct Builder {
    GuidePageHost& view;
    QWidget* page;
    QVBoxLayout* layout;
    QPushButton* defaultButton = nullptr;

    template <typename W>
    W* add(W* widget, Qt::Alignment alignment = {}) {
        layout->addWidget(widget, 0, alignment);
        return widget;
    }
    void item(std::string_view title, std::optional<std::string_view> bodyKey = std::nullopt) {
        add(new GuideItem(lt(title), bodyKey ? std::optional<QString>(lt(*bodyKey)) : std::nullopt, page));
    }
    QPushButton* button(std::string_view title) { return add(pushButton(lt(title), page), Qt::AlignLeft); }
    GuideImage* picture(const std::string& name, std::optional<double> width, std::optional<double> ratio) {
        return add(new GuideImage(QString::fromStdString(name), width, ratio, page),
                   ratio ? Qt::Alignment() : Qt::Alignment(Qt::AlignLeft));
    }

    void mobileApp() {
        auto* row = new QWidget(page);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(26);
        const bool japanese = AppLanguage::current() == AppLanguage::japanese;
        auto* badge = new GuideImage(QString::fromStdString(localizedAsset("AppStoreBadge", "png")), japanese ? 130.0 : 144.0,
                                     std::nullopt, row);
        badge->makeButton(lt("App Storeで見る"));
        QObject::connect(badge, &GuideImage::clicked, view.receiver(), [v = &view] { openLink(*v, PavluneConstants::appStoreURL()); });
        rowLayout->addWidget(badge, 0, Qt::AlignVCenter);
        rowLayout->addWidget(new GuideImage(QStringLiteral("AppStoreQr.jpg"), 80.0, std::nullopt, row), 0, Qt::AlignVCenter);
        rowLayout->addStretch(1);
        add(row);
        picture("AppStoreGuideIllustration.jpg", std::nullopt, 0.8);
    }

    void mobileGuide() {
        auto* row = new QWidget(page);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(24);
        auto* picture = new GuideImage(QStringLiteral("GuideStep1InitialSetup.jpg"), 260.0, std::nullopt, row);
        picture->setOutline(12);
        rowLayout->addWidget(picture, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(8);
        auto* title = ui::makeLabel(lt("アプリ側の初期設定"), ui::TextStyle::headline, row);
        title->setTextFormat(Qt::PlainText);
        column->addWidget(title);
        column->addWidget(plainText(
            lt("アプリの説明を読みながら [次へ] をタップしていくと、必要な操作の案内が順に表示されます。もしスキップしてしまった場合は、画面左上のメニューから "
                 "[使い方ガイド] を開くと、[初期設定ガイド] を再度実行できます。"),
            row));
        // Fixed colours: the note looks the same in either appearance.
        auto* note = new BoxedLabel(lt("iPhone / iPadアプリ側でAppleサインインが完了したら、このコンピューターの設定へ進みます。"),
                                    QColor::fromRgbF(0.94f, 0.97f, 1.0f), QColor::fromRgbF(0.78f, 0.87f, 0.97f), 10,
                                    QMargins(12, 10, 12, 10), row);
        note->setFont(ui::font(ui::TextStyle::callout));
        QPalette palette = note->palette();
        palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.16f, 0.29f, 0.43f));
        note->setPalette(palette);
        column->addWidget(spaced(note, 6, row));
        column->addStretch(1);
        rowLayout->addLayout(column, 1);
        add(row);
    }

    void macSignIn() {
        if (view.model().isSignedIn()) {
            add(plainText(lt("このコンピューターのサインインは完了しています。"), page));
            // One short line, as wide as its text: a wrapping label aligned left gets a guessed
            // width and the height of one line, and clips its second line.
            QLabel* badge = greenBadge(lt("✓ Appleでサインイン済み"), page);
            badge->setWordWrap(false);
            add(badge, Qt::AlignLeft);
            return;
        }
        add(plainText(lt("下のボタンを押し、iPhone / iPadアプリと同じAppleアカウントでサインインしてください。\nサインイン用のWebサイトが表示されます。"),
                      page));
        GuideImage* badge = picture(localizedAsset("AppleSignInBadge", "png"), 280.0, std::nullopt);
        badge->makeButton(lt("Appleでサインイン"));
        QObject::connect(badge, &GuideImage::clicked, view.receiver(), [v = &view] { v->signIn(); });
        picture("PcSignInGuideIllustration.jpg", std::nullopt, 0.8);
    }

    void firstPrint() {
        add(plainText(lt("試しに、サンプルのテキストファイルを印刷してみましょう。このボタンを押してテキストエディターを開き、いつものように印刷してみてください。"
                           "このとき、プリンターは[パヴルン 仮想プリンター]を選んでください。"),
                      page));
        QPushButton* open = button("サンプルを開く");
        // The large control size.
        open->setMinimumHeight(34);
        open->setFont(ui::font(15));
        QObject::connect(open, &QPushButton::clicked, view.receiver(), [v = &view] { v->openSample(); });
        defaultButton = open;
        picture(localizedAsset("PrintDialog", "png"), std::nullopt, 0.9);
    }

    void printResult() {
        item("1. テキストエディターから印刷する", "[ファイル] → [印刷] を選び、[パヴルン 仮想プリンター] を選んで印刷します。");
        item("2. 通知領域のアイコンと通知に送信状況が表示される", "「サーバーに送信中」から送信完了まで進めば、このコンピューター側の操作は完了です。");
        picture(localizedAsset("PrintStatus", "png"), 372.0, std::nullopt);
        item("3. iPhone / iPadに印刷物が届く", "同じAppleアカウントでサインインしているパヴルンを開いて確認してください。");
        QPushButton* shown = button("iPhone / iPadに表示されました");
        QObject::connect(shown, &QPushButton::clicked, view.receiver(), [v = &view] { v->goTo(Step::documentDownload); });
        defaultButton = shown;
        QPushButton* trouble = button("うまくいきません");
        QObject::connect(trouble, &QPushButton::clicked, view.receiver(), [v = &view] { v->setTroubleshooting(true); });
    }

    void troubleshooting() {
        item("1. 両方のアプリでサインインし直す",
             "このコンピューターとiPhone / iPadの両方を一度サインアウトし、同じAppleアカウントでもう一度サインインしてください。");
        item("2. 別のネットワークで試す", "テザリングなど別のネットワークで試してください。");
        item("3. パヴルンサーバーの稼働情報を確認する");
        QPushButton* status = add(linkButton(lt("サーバーの稼働情報を開く"), page), Qt::AlignLeft);
        QObject::connect(status, &QPushButton::clicked, view.receiver(), [v = &view] { openLink(*v, PavluneConstants::serviceStatusURL()); });
        add(new GuideItem(lt("4. 解決しない場合"),
                          lt("%@までメールをお送りください。", {PavluneConstants::supportEmail()}), page));
        QPushButton* mail = button("サポートへメールを送る");
        QObject::connect(mail, &QPushButton::clicked, view.receiver(), [v = &view] { v->mailSupport(); });
        QPushButton* backToCheck = button("受信確認へ戻る");
        QObject::connect(backToCheck, &QPushButton::clicked, view.receiver(), [v = &view] { v->setTroubleshooting(false); });
        defaultButton = backToCheck;
    }

    void documentDownload() {
        item("1. iPhone / iPadで自由に手書きする", "赤ペンで丸を付けるなど、何か一つ手書きしてみてください。");
        item("2. このコンピューターで「ドキュメントのダウンロード」を開く", "このリストにはiPhone / iPadで手書きしたドキュメントが並びます。");
        picture(localizedAsset("FeatureDocumentDownloader", "jpg"), std::nullopt, 0.9);
        QPushButton* open = button("ドキュメントのダウンロードを開く");
        QObject::connect(open, &QPushButton::clicked, view.receiver(), [v = &view] {
            if (v->model().openDownloader) v->model().openDownloader();
            v->goTo(Step::agreement);
        });
        defaultButton = open;
        item("3. 手書きごとPDFでダウンロードする",
             "元の印刷内容とiPhone / iPadで加えた手書きが一つのPDFになってこのコンピューターへ戻ってきます。");
    }

    void agreement() {
        add(plainText(lt("利用許諾とプライバシーポリシーは、いつでもコントロールパネルの情報タブから確認できます。"), page));
        QPushButton* terms = button("利用許諾を開く");
        QObject::connect(terms, &QPushButton::clicked, view.receiver(), [v = &view] { v->showAgreement(); });
        QPushButton* privacy = button("プライバシーポリシーを開く");
        QObject::connect(privacy, &QPushButton::clicked, view.receiver(),
                         [v = &view] { openLink(*v, AppLanguage::current().privacyPolicyURL()); });
        if (view.model().termsAccepted()) {
            add(spaced(greenBadge(lt("✓ 利用許諾とプライバシーポリシーに同意済み"), page), 16, page));
        } else {
            auto* box = new QCheckBox(lt("利用許諾とプライバシーポリシーを確認し、同意します").replace(u'&', QStringLiteral("&&")), page);
            box->setObjectName(QStringLiteral("agreementCheckBox"));
            box->setFont(ui::font(13, QFont::DemiBold));
            box->setChecked(view.agreed());
            QObject::connect(box, &QCheckBox::toggled, view.receiver(), [v = &view](bool agreed) { v->setAgreed(agreed); });
            add(spaced(box, 16, page));
        }
        add(spaced(new AnalyticsConsentToggle(view.analyticsChoice(), page), 4, page));
    }
};

}  // namespace

QWidget* makeGuidePage(GuidePageHost& view, QPushButton*& defaultButton) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("guidePage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 20);
    layout->setSpacing(14);
    Builder builder{view, page, layout};
    switch (view.step()) {
    case Step::mobileApp: builder.mobileApp(); break;
    case Step::mobileGuide: builder.mobileGuide(); break;
    case Step::macSignIn: builder.macSignIn(); break;
    case Step::firstPrint: builder.firstPrint(); break;
    case Step::printResult: view.troubleshooting() ? builder.troubleshooting() : builder.printResult(); break;
    case Step::documentDownload: builder.documentDownload(); break;
    case Step::agreement: builder.agreement(); break;
    }
    layout->addStretch(1);
    defaultButton = builder.defaultButton;
    return page;
}

}  // namespace pavlune
