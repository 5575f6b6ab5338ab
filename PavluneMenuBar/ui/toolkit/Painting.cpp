#include "ui/toolkit/Painting.h"

#include <cmath>
#include <map>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScrollBar>

#include "ui/toolkit/Toolkit.h"

namespace pavlune::ui {

namespace {

constexpr double shadowBlur = 4;     // pt
constexpr double shadowOffsetY = 2;  // pt
constexpr double shadowAlpha = 0.25;
// The blur reaches about one radius past the edge on either side.
constexpr double shadowMargin = 2 * shadowBlur;
constexpr double shadowCore = 16;  // pt of inside, so that the middle of each edge is the long edge's profile

// Three box blurs of one alpha channel approximate a gaussian of that spread.
void boxBlur(std::vector<float>& a, int w, int h, int radius) {
    if (radius <= 0) return;
    std::vector<float> t(a.size());
    const auto pass = [&](std::vector<float>& from, std::vector<float>& to, bool horizontal) {
        const int lines = horizontal ? h : w;
        const int length = horizontal ? w : h;
        for (int line = 0; line < lines; ++line) {
            const auto at = [&](int i) -> float& {
                const int x = horizontal ? i : line;
                const int y = horizontal ? line : i;
                return from[static_cast<std::size_t>(y * w + x)];
            };
            float sum = 0;
            for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < length) ? at(i) : 0.f;
            for (int i = 0; i < length; ++i) {
                const int x = horizontal ? i : line;
                const int y = horizontal ? line : i;
                to[static_cast<std::size_t>(y * w + x)] = sum / static_cast<float>(2 * radius + 1);
                const int out = i - radius;
                const int in = i + radius + 1;
                if (out >= 0) sum -= at(out);
                if (in < length) sum += at(in);
            }
        }
    };
    for (int n = 0; n < 3; ++n) {
        pass(a, t, true);
        pass(t, a, false);
    }
}

// The shadow of a small square page, to be cut into eight border pieces.
const QPixmap& shadowPixmap(double ratio) {
    static std::map<int, QPixmap> made;  // keyed by ratio in hundredths
    const int key = static_cast<int>(std::lround(ratio * 100));
    if (const auto it = made.find(key); it != made.end()) return it->second;
    const int margin = static_cast<int>(std::ceil(shadowMargin * ratio));
    const int core = static_cast<int>(std::ceil(shadowCore * ratio));
    const int side = 2 * margin + core;
    std::vector<float> alpha(static_cast<std::size_t>(side * side), 0.f);
    for (int y = margin; y < margin + core; ++y)
        for (int x = margin; x < margin + core; ++x) alpha[static_cast<std::size_t>(y * side + x)] = 1.f;
    // Three boxes of radius r spread like a gaussian of sigma ≈ r; the blur radius is about 2 sigma.
    boxBlur(alpha, side, side, std::max(1, static_cast<int>(std::lround(shadowBlur * ratio / 2))));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < side; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int a = std::clamp(static_cast<int>(std::lround(alpha[static_cast<std::size_t>(y * side + x)] *
                                                                  shadowAlpha * 255)), 0, 255);
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    return made.emplace(key, std::move(pixmap)).first->second;
}

}  // namespace

QColor underPageColor(const QPalette& palette) {
    return isDark(palette) ? QColor(0x26, 0x26, 0x28) : QColor(0xdc, 0xdc, 0xe0);
}

void setPlainScrollBarLook(QScrollBar& bar, const QPalette& palette) {
    const bool dark = isDark(palette);
    const QString handle = (dark ? QColor(0x6b, 0x6b, 0x70) : QColor(0xa8, 0xa8, 0xad)).name();
    const QString hover = (dark ? QColor(0x8a, 0x8a, 0x8f) : QColor(0x86, 0x86, 0x8b)).name();
    bar.setStyleSheet(QStringLiteral("QScrollBar:vertical { background: %1; width: 12px; margin: 0; border: none; }"
                                     "QScrollBar::handle:vertical { background: %2; min-height: 32px; margin: 2px;"
                                     " border-radius: 4px; }"
                                     "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed {"
                                     " background: %3; }"
                                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
                                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                          .arg(underPageColor(palette).name(), handle, hover));
}

void drawPageShadow(QPainter& painter, const QRectF& page) {
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap& pixmap = shadowPixmap(ratio);
    const double m = std::ceil(shadowMargin * ratio);  // pixels of one border piece
    const double side = pixmap.width();
    const double c = side - 2 * m;
    const double mp = m / ratio;  // the same in points
    const double mid = std::floor(side / 2);  // the edges stretch one line of the middle
    const QRectF r = page.translated(0, shadowOffsetY);
    // Corners and edges only; the middle lies under the page.
    const struct {
        QRectF target;
        QRectF source;
    } pieces[] = {
        {{r.left() - mp, r.top() - mp, mp, mp}, {0, 0, m, m}},
        {{r.right(), r.top() - mp, mp, mp}, {m + c, 0, m, m}},
        {{r.left() - mp, r.bottom(), mp, mp}, {0, m + c, m, m}},
        {{r.right(), r.bottom(), mp, mp}, {m + c, m + c, m, m}},
        {{r.left(), r.top() - mp, r.width(), mp}, {mid, 0, 1, m}},
        {{r.left(), r.bottom(), r.width(), mp}, {mid, m + c, 1, m}},
        {{r.left() - mp, r.top(), mp, r.height()}, {0, mid, m, 1}},
        {{r.right(), r.top(), mp, r.height()}, {m + c, mid, m, 1}},
    };
    for (const auto& piece : pieces) painter.drawPixmap(piece.target, pixmap, piece.source);
}

QPainterPath foldedPagePath(const QRectF& page, double fold) {
    QPainterPath path;
    path.moveTo(page.left(), page.top());
    path.lineTo(page.right() - fold, page.top());
    path.lineTo(page.right(), page.top() + fold);
    path.lineTo(page.right(), page.bottom());
    path.lineTo(page.left(), page.bottom());
    path.closeSubpath();
    return path;
}

void paintSymbol(QPainter& painter, std::string_view symbol, const QRectF& box, const QColor& tint) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = box.width();
    const double h = box.height();
    if (symbol == "folder.fill") {
        // A tab on the left of the top edge, then the body, both rounded.
        const QRectF body(box.left() + 0.04 * w, box.top() + 0.24 * h, 0.92 * w, 0.6 * h);
        QPainterPath path;
        path.addRoundedRect(QRectF(body.left(), body.top() - 0.08 * h, 0.4 * w, 0.2 * h), 0.05 * w, 0.05 * w);
        path.addRoundedRect(body, 0.07 * w, 0.07 * w);
        painter.fillPath(path.simplified(), tint);
    } else if (symbol == "doc.questionmark") {
        const double pageWidth = 0.72 * w;
        const QRectF page(box.center().x() - pageWidth / 2, box.top() + 0.04 * h, pageWidth, 0.92 * h);
        const double fold = 0.3 * pageWidth;
        const QPainterPath path = foldedPagePath(page, fold);
        const double stroke = std::max(1.5, 0.05 * w);
        painter.setPen(QPen(tint, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.drawPolyline(QPolygonF({QPointF(page.right() - fold, page.top()), QPointF(page.right() - fold, page.top() + fold),
                                        QPointF(page.right(), page.top() + fold)}));
        QFont mark = painter.font();
        mark.setPixelSize(std::max(8, static_cast<int>(0.5 * h)));
        mark.setBold(true);
        painter.setFont(mark);
        painter.drawText(page.adjusted(0, 0.12 * h, 0, 0), Qt::AlignCenter, QStringLiteral("?"));
    }
    painter.restore();
}

}  // namespace pavlune::ui
