#include "package/PageContentBoxNormalizer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <string_view>
#include <utility>

#include "DiagnosticLog.h"
#include "WorkerLimits.h"
#include "package/PagePass.h"

namespace pavlune {

namespace {

using pdf::Matrix;
using pdf::Rect;

struct GraphicsState {
    Matrix transform;
    std::optional<Rect> rectangularClip;
    bool clipIsUnknown = false;
    bool boundedByDetectedClip = false;
};

class ScanState {
public:
    GraphicsState current;
    std::vector<GraphicsState> stack;
    std::optional<Rect> pathRectangle;
    int pathRectangleCount = 0;
    bool pathHasNonRectangleSegment = false;
    bool clipRequested = false;
    std::optional<Rect> detectedClip;
    bool firstDrawingSeen = false;
    bool drewOutsideDetectedClip = false;

    void restore() {
        if (stack.empty()) return;
        current = stack.back();
        stack.pop_back();
    }

    void addRectangle(const Rect& r) {
        ++pathRectangleCount;
        const Matrix& t = current.transform;
        const bool axisAligned = (std::fabs(t.b) <= 0.0001 && std::fabs(t.c) <= 0.0001) ||
                                 (std::fabs(t.a) <= 0.0001 && std::fabs(t.d) <= 0.0001);
        if (pathRectangleCount == 1 && !pathHasNonRectangleSegment && axisAligned) {
            pathRectangle = t.map(r);
        } else {
            pathRectangle.reset();
        }
    }

    void commitPendingClip() {
        if (!clipRequested) return;
        const bool isRectangle = !pathHasNonRectangleSegment && pathRectangleCount == 1 && pathRectangle &&
                                 pathRectangle->width > 0 && pathRectangle->height > 0;
        if (isRectangle) {
            const Rect& r = *pathRectangle;
            if (detectedClip && !current.boundedByDetectedClip) {
                const Rect grown{detectedClip->x - 1, detectedClip->y - 1, detectedClip->width + 2,
                                 detectedClip->height + 2};
                if (r.minX() >= grown.minX() && r.minY() >= grown.minY() && r.maxX() <= grown.maxX() &&
                    r.maxY() <= grown.maxY())
                    current.boundedByDetectedClip = true;
            }
            if (!current.clipIsUnknown) {
                if (!current.rectangularClip) {
                    current.rectangularClip = r;
                } else {
                    current.rectangularClip = Rect::intersection(*current.rectangularClip, r);
                    if (!current.rectangularClip) current.clipIsUnknown = true;
                }
            }
        } else {
            current.rectangularClip.reset();
            current.clipIsUnknown = true;
        }
        clipRequested = false;
    }

    void draw() {
        if (!firstDrawingSeen) {
            firstDrawingSeen = true;
            detectedClip = current.clipIsUnknown ? std::nullopt : current.rectangularClip;
            current.boundedByDetectedClip = detectedClip.has_value();
        } else if (detectedClip && !current.boundedByDetectedClip) {
            drewOutsideDetectedClip = true;
        }
    }

    void clearPath() {
        pathRectangle.reset();
        pathRectangleCount = 0;
        pathHasNonRectangleSegment = false;
        clipRequested = false;
    }
};

bool isOneOf(std::string_view op, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), op) != names.end();
}

// Six (or four) numbers popped last operand first; nothing when fewer numbers are on top.
template <std::size_t N>
std::optional<std::array<double, N>> numbers(const std::vector<pdf::ContentOperand>& operands) {
    if (operands.size() < N) return std::nullopt;
    std::array<double, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
        const auto& operand = operands[operands.size() - N + i];
        if (!operand.isNumber) return std::nullopt;
        v[i] = operand.number;
    }
    return v;
}

// "%.2f" whatever the process locale.
std::string fixed2(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ptr);
}

bool agreeWithin(const Rect& a, const Rect& b, double tolerance) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance &&
           std::fabs(a.width - b.width) <= tolerance && std::fabs(a.height - b.height) <= tolerance;
}

}  // namespace

std::optional<Rect> PageContentBoxNormalizer::enclosingContentClip(const pdf::PdfFile& file, int page) {
    ScanState s;
    file.walkContent(page, [&](std::string_view op, const std::vector<pdf::ContentOperand>& operands) {
        if (op == "q") {
            s.stack.push_back(s.current);
        } else if (op == "Q") {
            s.restore();
        } else if (op == "cm") {
            if (const auto v = numbers<6>(operands))
                s.current.transform = s.current.transform.after(Matrix{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]});
        } else if (op == "re") {
            if (const auto v = numbers<4>(operands)) s.addRectangle(Rect::fromCorners((*v)[0], (*v)[1], (*v)[0] + (*v)[2], (*v)[1] + (*v)[3]));
        } else if (isOneOf(op, {"m", "l", "c", "v", "y", "h"})) {
            s.pathHasNonRectangleSegment = true;
        } else if (op == "W" || op == "W*") {
            s.clipRequested = true;
        } else if (op == "n") {
            s.commitPendingClip();
            s.clearPath();
        } else if (isOneOf(op, {"S", "s", "f", "F", "f*", "B", "B*", "b", "b*"})) {
            s.commitPendingClip();
            s.draw();
            s.clearPath();
        } else if (isOneOf(op, {"BT", "Do", "sh", "BI", "EI"})) {
            s.draw();
        }
        // Once something was drawn outside, nothing later can make the page eligible again.
        return !s.drewOutsideDetectedClip && !(s.firstDrawingSeen && !s.detectedClip);
    });
    if (s.drewOutsideDetectedClip || !s.detectedClip) return std::nullopt;
    return s.detectedClip;
}

bool PageContentBoxNormalizer::qualifies(const Rect& content, const Rect& page) {
    const auto inner = Rect::intersection(content, page);
    if (!inner || page.width <= 0 || page.height <= 0 || inner->width <= 0 || inner->height <= 0) return false;
    const double pageArea = page.width * page.height;
    const double innerArea = inner->width * inner->height;
    if (inner->width / page.width < 0.55 || inner->height / page.height < 0.55) return false;
    if (innerArea / pageArea < 0.3 || innerArea / pageArea > 0.96) return false;
    const double left = inner->minX() - page.minX();
    const double right = page.maxX() - inner->maxX();
    const double bottom = inner->minY() - page.minY();
    const double top = page.maxY() - inner->maxY();
    if (std::fabs(left - right) > std::max(3.0, 0.03 * page.width)) return false;
    if (std::fabs(top - bottom) > std::max(3.0, 0.03 * page.height)) return false;
    if (std::max({left, right, bottom, top}) < 6) return false;
    const double innerAspect = inner->width / inner->height;
    const double pageAspect = page.width / page.height;
    return std::fabs(std::log(innerAspect / pageAspect)) >= 0.03;
}

std::vector<int> PageContentBoxNormalizer::normalize(const std::filesystem::path& pdfPath) {
    return worker::runInPlace(pdfPath, ".pagebox-", [](pdf::PdfFile& file) { return normalize(file); });
}

std::vector<int> PageContentBoxNormalizer::normalize(pdf::PdfFile& file) {
    std::vector<std::pair<int, Rect>> crops;
    // Per content: nothing (unreadable) or the clip.
    worker::ContentWalks<Rect> walks;
    for (int index = 0; index < file.pageCount(); ++index) {
        const worker::PageDone done;
        const Rect media = file.mediaBox(index);
        const Rect crop = file.cropBox(index);
        if (!agreeWithin(media, crop, 0.5)) continue;  // already cropped
        const std::optional<std::optional<Rect>> walk = walks.of(file, index, enclosingContentClip);
        if (!walk) continue;
        const std::optional<Rect>& clip = *walk;
        if (!clip || !qualifies(*clip, crop)) continue;
        const Rect box = *Rect::intersection(*clip, crop);
        crops.emplace_back(index, box);
        DiagnosticLog::app().write(
            "bridge.log", "Page content box detected page=" + std::to_string(index) + " paper=" + fixed2(crop.width) +
                              "x" + fixed2(crop.height) + " content=(" + fixed2(box.x) + "," + fixed2(box.y) + " " +
                              fixed2(box.width) + "x" + fixed2(box.height) + ")");
    }
    if (crops.empty()) return {};

    std::vector<int> indices;
    for (const auto& [index, box] : crops) {
        file.setAllBoxes(index, box);
        indices.push_back(index);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

}  // namespace pavlune
