#include "ui/toolkit/Toolkit.h"

#include <QAction>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTextLayout>
#include <QFile>
#include <QSvgRenderer>

// The drawings are linked into a static library, so they are registered by hand once.
static void initIconResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)done;
}

namespace pavlune::ui {

bool isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightness() < 128; }

QColor color(ColorRole role, const QPalette& palette) {
    const bool dark = isDark(palette);
    QColor text = palette.color(QPalette::WindowText);
    switch (role) {
    case ColorRole::accent: return palette.color(QPalette::Highlight);
    case ColorRole::separator: text.setAlphaF(dark ? 0.25 : 0.15); return text;
    case ColorRole::controlBackground: return palette.color(QPalette::Base);
    case ColorRole::textBackground: return palette.color(QPalette::Base);
    case ColorRole::secondaryText: text.setAlphaF(0.6); return text;
    case ColorRole::lightGreen: return dark ? QColor(0x30, 0xd1, 0x58) : QColor(0x34, 0xc7, 0x59);
    case ColorRole::darkGreen: return dark ? QColor(0x28, 0xa7, 0x45) : QColor(0x24, 0x8a, 0x3d);
    case ColorRole::orange: return dark ? QColor(0xff, 0x9f, 0x0a) : QColor(0xe0, 0x7a, 0x00);
    case ColorRole::red: return dark ? QColor(0xff, 0x45, 0x3a) : QColor(0xd7, 0x00, 0x15);
    }
    return text;
}

QColor color(ColorRole role, const QWidget* widget) { return color(role, widget->palette()); }

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, color(ColorRole::separator, palette));
    line->setPalette(palette);
    return line;
}

QFont font(int pixelSize, QFont::Weight weight) {
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

QFont font(TextStyle style) {
    switch (style) {
    case TextStyle::title: return font(22);
    case TextStyle::title2: return font(17);
    case TextStyle::headline: return font(13, QFont::Bold);
    case TextStyle::body: return font(13);
    case TextStyle::callout: return font(12);
    case TextStyle::caption: return font(10);
    }
    return font(13);
}

QLabel* makeLabel(const QString& text, TextStyle style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font(style));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

void setTextColor(QLabel* label, ColorRole role) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(role, palette));
    label->setPalette(palette);
}

QIcon symbolIcon(std::string_view symbol, const QColor& tint, int size) {
    static const struct {
        std::string_view symbol;
        const char* theme;
    } names[] = {
        {"house", "go-home"},          {"leaf", "emblem-default"},           {"person.crop.circle", "avatar-default"},
        {"link", "insert-link"},       {"questionmark.circle", "help-browser"}, {"info.circle", "dialog-information"},
        {"key", "dialog-password"},
    };
    for (const auto& name : names) {
        if (name.symbol != symbol) continue;
        if (QIcon::hasThemeIcon(QString::fromLatin1(name.theme))) return QIcon::fromTheme(QString::fromLatin1(name.theme));
        initIconResources();
        QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size()))));
        if (!renderer.isValid()) return {};
        QIcon icon;
        for (const int scale : {1, 2}) {
            QPixmap pixmap(size * scale, size * scale);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            renderer.render(&painter);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(pixmap.rect(), tint);
            painter.end();
            pixmap.setDevicePixelRatio(scale);
            icon.addPixmap(pixmap);
        }
        return icon;
    }
    return {};
}

QString elideLines(const QString& text, const QFontMetrics& metrics, int width, int lines) {
    if (lines <= 0 || width <= 0) return {};
    QString out;
    int start = 0;
    for (int line = 0; line < lines && start < text.size(); ++line) {
        const QString rest = text.mid(start);
        if (line == lines - 1 || metrics.horizontalAdvance(rest) <= width) {
            out += metrics.elidedText(rest, Qt::ElideRight, width);
            return out;
        }
        // The longest prefix that fits, broken after a space where there is one.
        int fit = 1;
        while (fit < rest.size() && metrics.horizontalAdvance(rest.left(fit + 1)) <= width) ++fit;
        const int space = rest.left(fit + 1).lastIndexOf(u' ');
        if (space > 0 && fit < rest.size()) fit = space + 1;
        out += rest.left(fit).trimmed() + u'\n';
        start += fit;
    }
    if (out.endsWith(u'\n')) out.chop(1);
    return out;
}

void closeOnEscape(QWidget* window) {
    auto* close = new QAction(window);
    close->setShortcut(QKeySequence::Cancel);
    close->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(close, &QAction::triggered, window, &QWidget::close);
    window->addAction(close);
}

QString plainToolTip(const QString& text) {
    if (text.isEmpty()) return {};
    return QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>");
}

QString literalMnemonic(QString text) { return text.replace(QLatin1Char('&'), QStringLiteral("&&")); }

void centreOnScreen(QWidget& window) {
    const QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Made on the platform first, the window knows its frame's margins, so that the frame is
    // centred and not the bare window at the frame's place.
    window.winId();
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
}

void paintSpinner(QPainter& painter, const QRectF& box, int angle, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QColor track = color(ColorRole::secondaryText, palette);
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(color(ColorRole::accent, palette), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(box, -angle * 16, 100 * 16);
    painter.restore();
}

}  // namespace pavlune::ui
