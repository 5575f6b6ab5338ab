/*
 * Exercises the shared widget helpers on small fixed inputs and judges them by what can be
 * measured: painted pixels, palette colours, text widths and the list of texts found cut. The
 * tests share no state; palettes, fonts and windows are made inside them. The two text tests are
 * driven by tables of cases, and in the last one a case builds its widgets into a fresh window,
 * which is shown before the search for cut texts starts.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <functional>
#include <vector>

#include "ui/toolkit/TextFit.h"
#include "ui/toolkit/Toolkit.h"

using namespace pavlune;

TEST(Toolkit, SymbolsHaveAnIconWithOrWithoutATheme) {
    for (const char* symbol : {"house", "leaf", "person.crop.circle", "link", "questionmark.circle", "info.circle", "key"}) {
        const QIcon icon = ui::symbolIcon(symbol, Qt::red);
        ASSERT_FALSE(icon.isNull()) << symbol;
        const QImage image = icon.pixmap(16, 16).toImage();
        // A non-null icon can still paint nothing, so the scan looks for a pixel that is not fully
        // transparent; `!drawn` in both loops ends it at the first one.
        bool drawn = false;
        for (int y = 0; y < image.height() && !drawn; ++y) {
            for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 0;
        }
        EXPECT_TRUE(drawn) << symbol;
    }
    EXPECT_TRUE(ui::symbolIcon("apple.logo", Qt::red).isNull());
}

TEST(Toolkit, DarkModeFollowsTheWindowColour) {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    EXPECT_TRUE(ui::isDark(palette));
    palette.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    EXPECT_FALSE(ui::isDark(palette));
    // (1, 2, 3) is an unlikely default, so a match shows that the accent is read from Highlight.
    palette.setColor(QPalette::Highlight, QColor(1, 2, 3));
    EXPECT_EQ(ui::color(ui::ColorRole::accent, palette), QColor(1, 2, 3));
}

TEST(Toolkit, ElideLines) {
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("one two three four five six seven eight nine ten");
    // Measured with the font used for eliding, so the first three words fill one line exactly,
    // whatever font is installed.
    const int width = metrics.horizontalAdvance(QStringLiteral("one two three"));
    const struct {
        int lines;
        int expectedLines;
        bool ellipsis;
    } cases[] = {{1, 1, true}, {2, 2, true}, {10, 4, false}};
    // In the last case ten lines are allowed but four hold the text, so no ellipsis is added. In
    // the other two the ellipsis has to fit within `width` as well.
    for (const auto& c : cases) {
        const QString out = ui::elideLines(text, metrics, width, c.lines);
        const QStringList lines = out.split(u'\n');
        EXPECT_EQ(lines.size(), c.expectedLines) << out.toStdString();
        EXPECT_EQ(out.endsWith(QChar(0x2026)), c.ellipsis) << out.toStdString();
        for (const QString& line : lines) EXPECT_LE(metrics.horizontalAdvance(line), width) << line.toStdString();
    }
    EXPECT_EQ(ui::elideLines(QStringLiteral("short"), metrics, width, 3), QStringLiteral("short"));
    EXPECT_EQ(ui::elideLines(text, metrics, width, 0), QString());
    // A word longer than the line is cut, not looped on.
    EXPECT_EQ(ui::elideLines(QString(200, u'x'), metrics, 40, 3).count(u'\n'), 2);
}

TEST(TextFit, FindsTheTextsTheirBoxesCut) {
    const QString longText = QStringLiteral("A sentence that takes far more room than its box has for it");
    struct Case {
        const char* name;
        std::function<void(QWidget& window)> build;
        std::vector<QString> cut;
    };
    const auto label = [](const QString& text, QWidget* parent, bool wrap) {
        auto* l = new QLabel(text, parent);
        l->setWordWrap(wrap);
        return l;
    };
    const std::vector<Case> cases = {
        {"one line that fits", [&](QWidget& w) { label(QStringLiteral("Short"), &w, false)->adjustSize(); }, {}},
        {"one line too narrow", [&](QWidget& w) { label(longText, &w, false)->resize(60, 20); }, {longText}},
        {"cut on purpose", [&](QWidget& w) {
             QLabel* l = label(longText, &w, false);
             l->resize(60, 20);
             ui::setElidesText(l);
         }, {}},
        {"wrapped but one line high", [&](QWidget& w) { label(longText, &w, true)->resize(120, 20); }, {longText}},
        {"wrapped with its height", [&](QWidget& w) {
             QLabel* l = label(longText, &w, true);
             l->resize(120, l->heightForWidth(120));
         }, {}},
        {"button too narrow", [&](QWidget& w) { (new QPushButton(longText, &w))->resize(60, 30); }, {longText}},
        {"past the window's edge", [&](QWidget& w) { label(QStringLiteral("Short"), &w, false)->setGeometry(280, 0, 100, 20); },
         {QStringLiteral("Short")}},
        {"hidden", [&](QWidget& w) { label(longText, &w, false)->hide(); }, {}},
        {"below a scroll area's fold", [&](QWidget& w) {
             // The content is 400 high in an area of 100, so a label at y 300 is out of sight but
             // can be scrolled to, and does not count as cut.
             auto* area = new QScrollArea(&w);
             area->setGeometry(0, 0, 300, 100);
             auto* content = new QWidget;
             content->resize(280, 400);
             label(QStringLiteral("Far down"), content, false)->setGeometry(0, 300, 100, 20);
             area->setWidget(content);
         }, {}},
        {"past a scroll area's side", [&](QWidget& w) {
             auto* area = new QScrollArea(&w);
             // With this bar off, the label at x 400 in an area 300 wide counts as out of reach,
             // hence cut.
             area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
             area->setGeometry(0, 0, 300, 100);
             auto* content = new QWidget;
             content->resize(600, 100);
             label(QStringLiteral("Beside"), content, false)->setGeometry(400, 0, 100, 20);
             area->setWidget(content);
         }, {QStringLiteral("Beside")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // The case at the window's edge relies on this width: its label spans 280 to 380, so 80
        // pixels fall outside.
        window.resize(300, 200);
        // Built before show(), because children added to a window already shown stay hidden until
        // shown themselves.
        c.build(window);
        window.show();
        std::vector<QString> cut;
        for (const ui::ClippedText& clipped : ui::clippedTexts(window)) cut.push_back(clipped.text);
        EXPECT_EQ(cut, c.cut);
    }
}
