/*
 * Draws the guide's pictures from plain shapes and text, without loading any image file. Apart
 * from the QR code, which is painted straight onto whole pixels, a picture starts with a Canvas,
 * is painted from back to front in points, and ends with finish(). The small helpers share one
 * painter and leave their pen, brush and font set on it, so code that paints directly must set its
 * own first. Positions, sample texts and times are constants, which keeps the result the same on
 * every run.
 */
#include "GuidePictures.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>

#include <memory>
#include <stdexcept>

#include <qrencode.h>

namespace guide_pictures {

namespace {

// Pictures are drawn in points on an image of twice as many pixels, for sharp high-density screens.
constexpr int scale = 2;

const QColor ink(0x1d, 0x1d, 0x1f);
const QColor muted(0x6e, 0x6e, 0x73);
const QColor line(0xd2, 0xd2, 0xd7);
const QColor panel(0xf5, 0xf5, 0xf7);
const QColor accent(0x0a, 0x66, 0xd6);
// Also the colour of text and arrows drawn on accent-coloured buttons.
const QColor paper(0xff, 0xff, 0xff);
const QColor green(0x24, 0x8a, 0x3d);
const QColor red(0xe0, 0x3a, 0x3a);

// Owns the image and the painter working on it. The painter points at the image member, so a
// Canvas must stay where it was built. The image is declared first and so destroyed last, after
// the painter has let go of it.
struct Canvas {
    // The sizes are in points: 130 by 44 makes an image of 260 by 88 pixels. The background counts
    // for opaque canvases; the others start fully transparent.
    Canvas(int width, int height, bool opaque, QColor background = Qt::white)
        : image(width * scale, height * scale, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied) {
        // 2835 dots per metre are about 72 per inch. Multiplied by the scale this declares 144 per
        // inch, so the picture's nominal size stays that of its points.
        image.setDotsPerMeterX(2835 * scale);
        image.setDotsPerMeterY(2835 * scale);
        // A new QImage holds undefined pixels, so it must be filled even when it is to be
        // transparent.
        image.fill(opaque ? background : QColor(Qt::transparent));
        painter = std::make_unique<QPainter>(&image);
        painter->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
        painter->scale(scale, scale);
    }
    // The painter must end before the image is handed out. After this call p() has nothing to
    // return, so it comes last.
    QImage finish() {
        painter.reset();
        return image;
    }
    QPainter& p() { return *painter; }

    QImage image;
    std::unique_ptr<QPainter> painter;
};

// The size is set in pixels of the scaled painter, which makes it independent of the screen's
// resolution. Fractions are cut off: 44 * 0.22 = 9.68 becomes 9. Font merging is off so that no
// glyph comes from another installed font, and hinting is off so that shapes are not fitted to the
// pixel grid.
QFont font(double pointSize, QFont::Weight weight = QFont::Normal) {
    QFont f(fontFamily());
    f.setPixelSize(static_cast<int>(pointSize));
    f.setWeight(weight);
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::StyleStrategy(QFont::NoFontMerging | QFont::PreferAntialias));
    return f;
}

// Text stays on one line unless the flags ask for wrapping, as the notification in printStatus
// does.
void text(QPainter& p, const QRectF& box, const QString& s, double size, QColor color,
          int flags = Qt::AlignLeft | Qt::AlignVCenter, QFont::Weight weight = QFont::Normal) {
    p.setFont(font(size, weight));
    p.setPen(color);
    p.drawText(box, flags, s);
}

// A fully transparent stroke, the default, means no outline at all. An outline is centred on the
// edge, so half its width falls outside the box.
void roundRect(QPainter& p, const QRectF& box, double radius, QColor fill, QColor stroke = Qt::transparent, double width = 1) {
    p.setPen(stroke.alpha() == 0 ? QPen(Qt::NoPen) : QPen(stroke, width));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);
}

// A page of a document: a white sheet with grey text lines, optionally a red handwritten ring.
void documentPage(QPainter& p, const QRectF& box, int seed, bool handwriting = false) {
    roundRect(p, box, 2, paper, line);
    const double margin = box.width() * 0.12;
    // Taken from the width and used on all four sides. All measures are fractions of the box, so
    // the same code draws a 12-point icon and a 120-point preview.
    double y = box.top() + margin;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x3a, 0x3a, 0x3c));
    p.drawRect(QRectF(box.left() + margin, y, box.width() * 0.5, box.height() * 0.035));
    y += box.height() * 0.09;
    p.setBrush(QColor(0xb8, 0xb8, 0xbd));
    // The height decides how many lines there are. In a box of 120 by 160 the margin is 14.4,
    // lines start 28.8 below the top and follow every 7.2 until 145.6, which makes 17.
    for (int i = 0; y < box.bottom() - margin; ++i) {
        // Gives uneven line ends without random numbers. With seed 0 the fractions run 0.55, 0.65,
        // 0.75, 0.60, 0.70 and then repeat; another seed starts elsewhere in that cycle, so seeds
        // 5 apart look the same.
        const double fraction = 0.55 + 0.2 * (((i + seed) * 7) % 5) / 4.0;
        p.drawRect(QRectF(box.left() + margin, y, (box.width() - 2 * margin) * fraction, box.height() * 0.018));
        y += box.height() * 0.045;
    }
    if (handwriting) {
        // Pages narrower than 100 points get the minimum of 1.5, or the ring would fade away on
        // tiles. It encircles the heading, and the empty brush keeps the heading visible.
        p.setPen(QPen(red, std::max(1.5, box.width() * 0.015), Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(box.left() + margin * 0.6, box.top() + margin * 0.6, box.width() * 0.62, box.height() * 0.12));
    }
}

// Radii follow the width, but the bezel of 6 and the dark pill at 9 to 16 below the top are fixed.
// Callers must place their content below the pill.
void phone(QPainter& p, const QRectF& box) {
    roundRect(p, box, box.width() * 0.14, QColor(0x2c, 0x2c, 0x2e));
    roundRect(p, box.adjusted(6, 6, -6, -6), box.width() * 0.11, paper);
    roundRect(p, QRectF(box.center().x() - box.width() * 0.15, box.top() + 9, box.width() * 0.3, 7), 3.5, QColor(0x2c, 0x2c, 0x2e));
}

// The two points must differ, because the direction is divided by the distance between them.
void arrow(QPainter& p, QPointF from, QPointF to, QColor color) {
    p.setPen(QPen(color, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(from, to);
    // u points along the arrow and n across it. From (220, 120) to (290, 120) the tip lands at x =
    // 296, 6 beyond the end, and the head's base at x = 280 reaches from y = 111 to 129. Callers
    // must leave room for those 6 points.
    const QPointF d = to - from;
    const double length = std::hypot(d.x(), d.y());
    const QPointF u = d / length;
    const QPointF n(-u.y(), u.x());
    QPainterPath head;
    head.moveTo(to + u * 6);
    head.lineTo(to - u * 10 + n * 9);
    head.lineTo(to - u * 10 - n * 9);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(head);
}

// A desktop window frame with a title bar; returns the content rectangle.
QRectF window(QPainter& p, const QRectF& box, const QString& title) {
    // The soft shadow is painted first, lower and slightly larger than the frame, so that just its
    // rim shows.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(box.translated(0, 4).adjusted(-2, -1, 2, 3), 10, 10);
    roundRect(p, box, 8, paper, QColor(0xbf, 0xbf, 0xc4));
    // A rounded bar joined with a plain strip over its lower 14 points: round corners at the top,
    // square ones where the content begins. The winding rule keeps their overlap filled, where the
    // default rule would leave a hole.
    QPainterPath bar;
    bar.setFillRule(Qt::WindingFill);
    bar.addRoundedRect(QRectF(box.left(), box.top(), box.width(), 34), 8, 8);
    bar.addRect(QRectF(box.left(), box.top() + 20, box.width(), 14));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xec, 0xec, 0xee));
    p.drawPath(bar.simplified());
    p.setPen(QPen(line, 1));
    p.drawLine(QPointF(box.left(), box.top() + 34), QPointF(box.right(), box.top() + 34));
    // Window buttons on the right, as most Linux desktops place them.
    for (int i = 0; i < 3; ++i)
        roundRect(p, QRectF(box.right() - 24 - i * 22, box.top() + 10, 14, 14), 7, QColor(0xc7, 0xc7, 0xcc));
    text(p, QRectF(box.left(), box.top(), box.width(), 34), title, 13, ink, Qt::AlignCenter, QFont::DemiBold);
    // Starts one point below the 34-point bar, clear of the separator. A box at (8, 6) of 560 by
    // 344 gives content at (8, 41) of 560 by 309.
    return QRectF(box.left(), box.top() + 35, box.width(), box.height() - 35);
}

void button(QPainter& p, const QRectF& box, const QString& label, bool primary) {
    roundRect(p, box, 6, primary ? accent : paper, primary ? accent : QColor(0xbf, 0xbf, 0xc4));
    text(p, box, label, 13, primary ? paper : ink, Qt::AlignCenter, primary ? QFont::DemiBold : QFont::Normal);
}

// Any language but Japanese gets the English text. The literals are read as UTF-8.
QString pick(Language language, const char* japanese, const char* english) {
    return QString::fromUtf8(language == Language::japanese ? japanese : english);
}

QString printerName(Language language) { return pick(language, "パヴルン 仮想プリンター", "Brelwick Virtual Printer"); }

// A text-only badge: black rounded rectangle, white text; no artwork of any store or company.
QImage textBadge(int width, int height, const QString& small, const QString& large) {
    // Not opaque, so the corners outside the rounded shape stay transparent on any page
    // background.
    Canvas c(width, height, false);
    QPainter& p = c.p();
    // Moved in by half a point so that the outline of width 1 lies wholly within the image.
    roundRect(p, QRectF(0.5, 0.5, width - 1, height - 1), height * 0.22, Qt::black, QColor(0xa6, 0xa6, 0xa6));
    // An empty first line selects the layout with one centred line. Otherwise, at a height of 44,
    // the small line is set in size 9 and the large one in size 16; their boxes overlap a little,
    // but the centred text does not.
    if (small.isEmpty()) {
        text(p, QRectF(0, 0, width, height), large, height * 0.36, Qt::white, Qt::AlignCenter, QFont::DemiBold);
    } else {
        text(p, QRectF(0, height * 0.12, width, height * 0.34), small, height * 0.22, Qt::white, Qt::AlignCenter);
        text(p, QRectF(0, height * 0.42, width, height * 0.46), large, height * 0.38, Qt::white, Qt::AlignCenter, QFont::DemiBold);
    }
    return c.finish();
}

}  // namespace

// Shared by the drawing code and by the check in main, so that the font tested is the font used.
QString fontFamily() { return QStringLiteral("Noto Sans CJK JP"); }

QImage storeBadge(Language language) {
    return language == Language::japanese ? textBadge(130, 44, QStringLiteral("App Storeで"), QStringLiteral("ダウンロード"))
                                          : textBadge(144, 44, QStringLiteral("Download on the"), QStringLiteral("App Store"));
}

// Drawn without a Canvas, because scaling and smoothing would blur the module edges. Version 0
// lets the library take the smallest code that fits, and the final 1 keeps upper and lower case.
// The result is null when encoding fails.
QImage storeQr(const std::string& url) {
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString(url.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    if (!code) return {};
    // Whole pixels per module and a quiet zone of four modules, so that a reader finds it in the JPEG.
    constexpr int module = 8;
    constexpr int quiet = 4;
    // The quiet zone is on both sides: a code 29 modules wide gives (29 + 8) * 8 = 296 pixels.
    const int size = (code->width + 2 * quiet) * module;
    QImage image(size, size, QImage::Format_RGB32);
    image.setDotsPerMeterX(2835 * scale);
    image.setDotsPerMeterY(2835 * scale);
    image.fill(Qt::white);
    // The library stores one byte per module, row after row, and its lowest bit says whether the
    // module is dark.
    QPainter p(&image);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                p.fillRect((x + quiet) * module, (y + quiet) * module, module, module, Qt::black);
    // Ends painting before the image is returned, as Canvas::finish does.
    p.end();
    return image;
}

QImage storeIllustration() {
    Canvas c(512, 240, true, panel);
    QPainter& p = c.p();
    // A phone showing the store page of the app, then the app on the home screen.
    const QRectF left(86, 16, 110, 208);
    phone(p, left);
    roundRect(p, QRectF(left.left() + 18, left.top() + 36, 40, 40), 10, accent);
    roundRect(p, QRectF(left.left() + 64, left.top() + 42, 30, 6), 3, QColor(0x3a, 0x3a, 0x3c));
    roundRect(p, QRectF(left.left() + 64, left.top() + 54, 22, 5), 2.5, QColor(0xb8, 0xb8, 0xbd));
    roundRect(p, QRectF(left.left() + 64, left.top() + 66, 28, 12), 6, accent);
    // Three cards of 22 with gaps of 4 run from 18 to 92, which leaves the same 18 points free on
    // the right of the 110-point phone.
    for (int i = 0; i < 3; ++i) roundRect(p, QRectF(left.left() + 18 + i * 26, left.top() + 96, 22, 40), 4, QColor(0xe5, 0xe5, 0xea));
    for (int i = 0; i < 4; ++i) roundRect(p, QRectF(left.left() + 18, left.top() + 146 + i * 12, 74 - i * 9, 5), 2.5, QColor(0xc7, 0xc7, 0xcc));
    arrow(p, QPointF(220, 120), QPointF(290, 120), accent);
    const QRectF right(316, 16, 110, 208);
    phone(p, right);
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 3; ++col) {
            // The one coloured icon marks the app among grey ones. Its place in the grid is used
            // again for the page below.
            const bool ours = row == 1 && col == 1;
            roundRect(p, QRectF(right.left() + 17 + col * 27, right.top() + 34 + row * 34, 22, 22), 6,
                      ours ? accent : QColor(0xd1, 0xd1, 0xd6));
        }
    // 44 and 68 are the offsets of the icon in row 1, column 1 (17 + 27 and 34 + 34). Adding 5 and
    // 4 centres the 12 by 14 page on the 22-point icon, so a change to the grid must be repeated
    // here.
    documentPage(p, QRectF(right.left() + 44 + 5, right.top() + 68 + 4, 12, 14), 0);
    return c.finish();
}

QImage appInitialSetup() {
    Canvas c(260, 500, true, panel);
    QPainter& p = c.p();
    const QRectF body(20, 16, 220, 468);
    phone(p, body);
    // Keeps content off the bezel and below the pill. The result is (34, 46) with 192 by 418
    // points, and everything after this is placed from its edges.
    const QRectF screen = body.adjusted(14, 30, -14, -20);
    // A guide card with an illustration, lines of text, page dots and the forward button.
    roundRect(p, QRectF(screen.left(), screen.top() + 10, screen.width(), 170), 12, QColor(0xe8, 0xf0, 0xfb));
    documentPage(p, QRectF(screen.center().x() - 36, screen.top() + 30, 72, 100), 2, true);
    // Odd lines are 40 points shorter, so the widths alternate between 176 and 136 like a ragged
    // paragraph. The first line is dark, as a heading.
    for (int i = 0; i < 5; ++i)
        roundRect(p, QRectF(screen.left() + 8, screen.top() + 200 + i * 18, screen.width() - 16 - (i % 2) * 40, 8), 4,
                  i == 0 ? QColor(0x3a, 0x3a, 0x3c) : QColor(0xc7, 0xc7, 0xcc));
    for (int i = 0; i < 4; ++i)
        roundRect(p, QRectF(screen.center().x() - 30 + i * 16, screen.bottom() - 78, 8, 8), 4, i == 0 ? accent : QColor(0xc7, 0xc7, 0xcc));
    // A radius of half the height gives fully round ends. The arrow below lies at the button's
    // middle, 35 above the bottom edge of the screen area.
    roundRect(p, QRectF(screen.left() + 16, screen.bottom() - 54, screen.width() - 32, 38), 19, accent);
    arrow(p, QPointF(screen.center().x() - 12, screen.bottom() - 35), QPointF(screen.center().x() + 8, screen.bottom() - 35), paper);
    return c.finish();
}

QImage signInBadge(Language language) {
    // The empty first text makes textBadge draw a single line.
    return textBadge(280, 44, {}, pick(language, "Appleでサインイン", "Sign in with Apple"));
}

QImage signInIllustration() {
    Canvas c(512, 260, true, panel);
    QPainter& p = c.p();
    // A laptop whose browser shows the sign-in page, and the phone signed in to the same account.
    const QRectF lid(40, 20, 300, 190);
    roundRect(p, lid, 10, QColor(0x3a, 0x3a, 0x3c));
    const QRectF screen = lid.adjusted(10, 10, -10, -10);
    roundRect(p, screen, 4, paper);
    // Browser bar first, then the address field on top of it; the account picture and the sign-in
    // button follow further down the page.
    roundRect(p, QRectF(screen.left(), screen.top(), screen.width(), 18), 4, QColor(0xec, 0xec, 0xee));
    roundRect(p, QRectF(screen.left() + 40, screen.top() + 4, screen.width() - 80, 10), 5, paper);
    roundRect(p, QRectF(screen.center().x() - 20, screen.top() + 34, 40, 40), 20, QColor(0xd1, 0xd1, 0xd6));
    roundRect(p, QRectF(screen.center().x() - 70, screen.top() + 88, 140, 10), 5, QColor(0xc7, 0xc7, 0xcc));
    roundRect(p, QRectF(screen.center().x() - 70, screen.top() + 106, 140, 26), 8, Qt::black);
    roundRect(p, QRectF(screen.center().x() - 36, screen.top() + 116, 72, 6), 3, QColor(0xf0, 0xf0, 0xf0));
    QPainterPath base;
    // The laptop's base is a trapezium that reaches 24 points past the lid on both sides and
    // narrows downwards.
    base.moveTo(16, 214);
    base.lineTo(364, 214);
    base.lineTo(350, 228);
    base.lineTo(30, 228);
    base.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x8e, 0x8e, 0x93));
    p.drawPath(base);
    // The head's tip reaches 402, just short of the phone at 404.
    arrow(p, QPointF(360, 120), QPointF(396, 120), accent);
    const QRectF right(404, 28, 92, 176);
    phone(p, right);
    roundRect(p, QRectF(right.center().x() - 18, right.top() + 58, 36, 36), 18, QColor(0xd6, 0xf0, 0xdc));
    p.setPen(QPen(green, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The tick is an open path, and drawing it with the pale green brush left by the disc would
    // fill its inside.
    p.setBrush(Qt::NoBrush);
    QPainterPath tick;
    tick.moveTo(right.center().x() - 9, right.top() + 76);
    tick.lineTo(right.center().x() - 2, right.top() + 84);
    tick.lineTo(right.center().x() + 10, right.top() + 68);
    p.drawPath(tick);
    for (int i = 0; i < 3; ++i) roundRect(p, QRectF(right.left() + 18, right.top() + 108 + i * 14, 56 - i * 10, 6), 3, QColor(0xc7, 0xc7, 0xcc));
    return c.finish();
}

QImage printDialog(Language language) {
    // Transparent around the window, so that its shadow and round corners blend into the page that
    // shows it.
    Canvas c(576, 360, false);
    QPainter& p = c.p();
    const QRectF content = window(p, QRectF(8, 6, 560, 344), pick(language, "印刷", "Print"));
    // The preview of the sample on the left.
    roundRect(p, QRectF(content.left() + 16, content.top() + 16, 180, content.height() - 76), 6, panel, line);
    // Centred across the preview panel: 30 points remain on either side of the 120-point page.
    documentPage(p, QRectF(content.left() + 46, content.top() + 34, 120, 160), 1);
    const double x = content.left() + 216;
    const double labelWidth = language == Language::japanese ? 86 : 96;
    // Whatever the label column takes, the fields end 16 points before the window's edge. With the
    // Japanese labels they are 242 wide, with the wider English column 232.
    const double fieldWidth = content.right() - 16 - (x + labelWidth);
    struct Row {
        QString label;
        QString value;
        bool chosen;
    };
    // The one chosen row, the printer, gets the accent frame and bold text to draw the reader's
    // eye to it.
    const Row rows[] = {
        {pick(language, "プリンター:", "Printer:"), printerName(language), true},
        {pick(language, "部数:", "Copies:"), QStringLiteral("1"), false},
        {pick(language, "ページ:", "Pages:"), pick(language, "すべて", "All"), false},
        {pick(language, "用紙サイズ:", "Paper size:"), QStringLiteral("A4"), false},
        {pick(language, "向き:", "Orientation:"), pick(language, "縦", "Portrait"), false},
    };
    double y = content.top() + 22;
    for (const Row& row : rows) {
        text(p, QRectF(x, y, labelWidth - 8, 30), row.label, 13, ink, Qt::AlignRight | Qt::AlignVCenter);
        const QRectF field(x + labelWidth, y, fieldWidth, 30);
        roundRect(p, field, 6, row.chosen ? QColor(0xe8, 0xf0, 0xfb) : paper, row.chosen ? accent : QColor(0xbf, 0xbf, 0xc4),
                  row.chosen ? 2 : 1);
        // The wider inset on the right keeps long values clear of the chevron.
        text(p, field.adjusted(10, 0, -28, 0), row.value, 13, ink, Qt::AlignLeft | Qt::AlignVCenter,
             row.chosen ? QFont::DemiBold : QFont::Normal);
        // The pop-up's chevron.
        p.setPen(QPen(muted, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF tip(field.right() - 14, field.center().y() + 3);
        p.drawLine(tip + QPointF(-5, -5), tip);
        p.drawLine(tip, tip + QPointF(5, -5));
        // A field of 30 and a gap of 12. Five rows end at y = 261, above the buttons at 304.
        y += 42;
    }
    const double buttonWidth = 96;
    button(p, QRectF(content.right() - 16 - buttonWidth, content.bottom() - 46, buttonWidth, 30), pick(language, "印刷", "Print"), true);
    // Cancel stands left of Print with a gap of 12: two button widths plus 28 from the edge,
    // against one width plus 16.
    button(p, QRectF(content.right() - 28 - 2 * buttonWidth, content.bottom() - 46, buttonWidth, 30),
           pick(language, "キャンセル", "Cancel"), false);
    return c.finish();
}

QImage printStatus(Language language) {
    Canvas c(372, 250, false);
    QPainter& p = c.p();
    // The desktop's top bar with our icon in the notification area.
    roundRect(p, QRectF(0, 0, 372, 26), 0, QColor(0x24, 0x24, 0x26));
    // A constant time, since the real clock would change the picture on every run.
    text(p, QRectF(0, 0, 372, 26), QStringLiteral("10:24"), 12, QColor(0xf2, 0xf2, 0xf7), Qt::AlignCenter, QFont::DemiBold);
    const QRectF icon(254, 4, 18, 18);
    // The lighter plate behind the icon shows it as pressed, in keeping with the open menu below.
    roundRect(p, icon.adjusted(-4, -2, 4, 2), 4, QColor(0x4a, 0x4a, 0x4e));
    documentPage(p, icon.adjusted(3, 1, -3, -1), 0);
    for (int i = 0; i < 3; ++i) roundRect(p, QRectF(290 + i * 22, 8, 12, 10), 3, QColor(0x8e, 0x8e, 0x93));
    // The menu under it, its first line the sending status.
    const QRectF menu(132, 30, 196, 108);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(menu.translated(0, 3), 8, 8);
    roundRect(p, menu, 8, paper, line);
    text(p, QRectF(menu.left() + 12, menu.top() + 8, menu.width() - 24, 22),
         pick(language, "サーバーに送信中 40%", "Sending to the server 40%"), 12, ink, Qt::AlignLeft | Qt::AlignVCenter, QFont::DemiBold);
    roundRect(p, QRectF(menu.left() + 12, menu.top() + 34, menu.width() - 24, 5), 2.5, QColor(0xe5, 0xe5, 0xea));
    // The filled share must agree with the 40% in the text above: 68.8 of 172 points.
    roundRect(p, QRectF(menu.left() + 12, menu.top() + 34, (menu.width() - 24) * 0.4, 5), 2.5, accent);
    // roundRect has left the painter without a pen, so the divider needs its own.
    p.setPen(QPen(line, 1));
    p.drawLine(QPointF(menu.left() + 8, menu.top() + 48), QPointF(menu.right() - 8, menu.top() + 48));
    text(p, QRectF(menu.left() + 12, menu.top() + 54, menu.width() - 24, 22),
         pick(language, "ドキュメントのダウンロード…", "Document Downloader…"), 12, ink);
    text(p, QRectF(menu.left() + 12, menu.top() + 78, menu.width() - 24, 22),
         pick(language, "コントロールパネル…", "Control Panel…"), 12, ink);
    // The notification once the sample has been sent.
    const QRectF note(16, 150, 340, 86);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    p.drawRoundedRect(note.translated(0, 3), 12, 12);
    roundRect(p, note, 12, QColor(0xfb, 0xfb, 0xfd), line);
    roundRect(p, QRectF(note.left() + 14, note.top() + 16, 36, 36), 8, accent);
    // Offsets of 10 and 7 from the coloured square centre the 16 by 22 page in its 36 points.
    documentPage(p, QRectF(note.left() + 24, note.top() + 23, 16, 22), 3);
    text(p, QRectF(note.left() + 62, note.top() + 12, note.width() - 76, 22), pick(language, "パヴルン", "Brelwick"), 13, ink,
         Qt::AlignLeft | Qt::AlignVCenter, QFont::DemiBold);
    // The message wraps and starts at the top, because its length differs between the languages;
    // the box leaves room for a second line.
    text(p, QRectF(note.left() + 62, note.top() + 34, note.width() - 76, 42),
         pick(language, "「Brelwick Print Sample.txt」をパヴルンに送信しました。", "“Brelwick Print Sample.txt” was sent to Brelwick."), 12,
         muted, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    return c.finish();
}

QImage documentDownloader(Language language) {
    Canvas c(576, 380, true, QColor(0xdc, 0xe3, 0xea));
    QPainter& p = c.p();
    // Sample documents spread behind the window.
    const QRectF behind[] = {{18, 30, 110, 150}, {440, 12, 120, 165}, {30, 210, 100, 140}, {456, 206, 104, 146}};
    for (int i = 0; i < 4; ++i) {
        p.save();
        // Rotation turns about the origin, so the page's centre is moved there and back. save and
        // restore keep the tilt from reaching the next page and the window.
        p.translate(behind[i].center());
        p.rotate(i % 2 == 0 ? -8 : 7);
        p.translate(-behind[i].center());
        documentPage(p, behind[i], i, i == 1);
        p.restore();
    }
    const QRectF content = window(p, QRectF(70, 26, 436, 330), pick(language, "ドキュメントのダウンロード", "Document Downloader"));
    // Tabs, search field and sort.
    const QString tabs[] = {pick(language, "ドキュメント", "Documents"), pick(language, "お気に入り", "Favorites")};
    roundRect(p, QRectF(content.left() + 14, content.top() + 10, 172, 24), 6, panel, line);
    // The white plate marks the first tab as the current one, together with the bold text given to
    // index 0 below.
    roundRect(p, QRectF(content.left() + 16, content.top() + 12, 84, 20), 5, paper, line);
    for (int i = 0; i < 2; ++i)
        text(p, QRectF(content.left() + 16 + i * 86, content.top() + 12, 84, 20), tabs[i], 11, ink, Qt::AlignCenter,
             i == 0 ? QFont::DemiBold : QFont::Normal);
    roundRect(p, QRectF(content.right() - 164, content.top() + 10, 150, 24), 12, panel, line);
    text(p, QRectF(content.right() - 150, content.top() + 10, 130, 24), pick(language, "検索", "Search"), 11, muted);
    // A grid of document tiles, two selected.
    const char* titles[] = {"Brelwick Print Sample", "Meeting notes", "Invoice 2026-03", "Worksheet", "Floor plan", "Checklist"};
    // Both lists need six entries in the same order, because one index picks the title, page
    // pattern and date of a tile.
    const char* titlesJa[] = {"Brelwick Print Sample", "会議メモ", "請求書 2026-03", "ワークシート", "間取り図", "チェックリスト"};
    for (int i = 0; i < 6; ++i) {
        const int col = i % 3;
        const int row = i / 3;
        // Columns are 136 apart and rows 100, so i = 4 lands in column 1 of row 1, at 152 and 144
        // from the content's corner. The second row ends 238 below the top, above the footer line
        // at 247.
        const QRectF tile(content.left() + 16 + col * 136, content.top() + 44 + row * 100, 128, 94);
        // The footer's text says that two are selected, so this number and that text must change
        // together.
        const bool selected = i < 2;
        roundRect(p, tile, 8, selected ? QColor(0xe8, 0xf0, 0xfb) : paper, selected ? accent : line, selected ? 2 : 1);
        documentPage(p, QRectF(tile.left() + 43, tile.top() + 7, 42, 54), i, i == 0 || i == 3);
        text(p, QRectF(tile.left() + 6, tile.top() + 63, tile.width() - 12, 16),
             QString::fromUtf8(language == Language::japanese ? titlesJa[i] : titles[i]), 10, ink, Qt::AlignCenter, QFont::DemiBold);
        // The index supplies the last digit of day and minute: the first tile shows 2026/03/11
        // 10:20, the sixth 2026/03/16 10:25. This works while the numbers have one digit.
        text(p, QRectF(tile.left() + 6, tile.top() + 78, tile.width() - 12, 14), QStringLiteral("2026/03/1%1 10:2%2").arg(i + 1).arg(i),
             9, muted, Qt::AlignCenter);
    }
    // The footer with the save button.
    p.setPen(QPen(line, 1));
    // The footer takes the lowest 48 points; the selection count and the button below are placed
    // from the same bottom edge.
    p.drawLine(QPointF(content.left(), content.bottom() - 48), QPointF(content.right(), content.bottom() - 48));
    text(p, QRectF(content.left() + 16, content.bottom() - 44, 200, 40), pick(language, "2件選択中", "2 selected"), 11, muted);
    button(p, QRectF(content.right() - 176, content.bottom() - 38, 160, 28), pick(language, "↓  PDFとして保存", "↓  Save as PDF"), true);
    return c.finish();
}

}  // namespace guide_pictures
