#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QImage>

#include "ui/toolkit/Toolkit.h"

using namespace pavlune;

TEST(Toolkit, SymbolsHaveAnIconWithOrWithoutATheme) {
    for (const char* symbol : {"house", "leaf", "person.crop.circle", "link", "questionmark.circle", "info.circle", "key"}) {
        const QIcon icon = ui::symbolIcon(symbol, Qt::red);
        ASSERT_FALSE(icon.isNull()) << symbol;
        const QImage image = icon.pixmap(16, 16).toImage();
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
    palette.setColor(QPalette::Highlight, QColor(1, 2, 3));
    EXPECT_EQ(ui::color(ui::ColorRole::accent, palette), QColor(1, 2, 3));
}

TEST(Toolkit, ElideLines) {
    QFont font;
    font.setPixelSize(13);
    const QFontMetrics metrics(font);
    const QString text = QStringLiteral("one two three four five six seven eight nine ten");
    const int width = metrics.horizontalAdvance(QStringLiteral("one two three"));
    const struct {
        int lines;
        int expectedLines;
        bool ellipsis;
    } cases[] = {{1, 1, true}, {2, 2, true}, {10, 4, false}};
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
