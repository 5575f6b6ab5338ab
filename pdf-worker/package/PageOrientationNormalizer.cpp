#include "package/PageOrientationNormalizer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "WorkerLimits.h"
#include "package/PagePass.h"

namespace pavlune {

namespace {

const std::set<std::string_view> drawingOperators = {"BT", "Do", "sh", "BI", "EI", "f", "F", "f*",
                                                     "S",  "s",  "B",  "B*", "b",  "b*", "d0", "d1"};

// Six numbers popped last operand first; nothing when fewer than six numbers are on top.
std::optional<pdf::Matrix> matrixOperand(const std::vector<pdf::ContentOperand>& operands) {
    if (operands.size() < 6) return std::nullopt;
    double v[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const auto& operand = operands[operands.size() - 6 + i];
        if (!operand.isNumber) return std::nullopt;
        v[i] = operand.number;
    }
    return pdf::Matrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

}  // namespace

std::optional<pdf::Matrix> PageOrientationNormalizer::leadingWholePageTransform(const pdf::PdfFile& file, int page) {
    pdf::Matrix transform;
    std::vector<pdf::Matrix> stack;
    std::optional<pdf::Matrix> atFirstDrawing;
    file.walkContent(page, [&](std::string_view op, const std::vector<pdf::ContentOperand>& operands) {
        if (op == "cm") {
            if (const auto m = matrixOperand(operands)) transform = transform.after(*m);
        } else if (op == "q") {
            stack.push_back(transform);
        } else if (op == "Q") {
            if (stack.empty()) {
                transform = pdf::Matrix{};
            } else {
                transform = stack.back();
                stack.pop_back();
            }
        } else if (drawingOperators.contains(op)) {
            atFirstDrawing = transform;
            return false;  // nothing after the first drawing matters
        }
        return true;
    });
    if (!atFirstDrawing || atFirstDrawing->isIdentity()) return std::nullopt;
    return atFirstDrawing;
}

std::vector<int> PageOrientationNormalizer::normalize(const std::filesystem::path& pdfPath) {
    return worker::runInPlace(pdfPath, ".normalized-", [](pdf::PdfFile& file) { return normalize(file); });
}

std::vector<int> PageOrientationNormalizer::normalize(pdf::PdfFile& file) {
    std::vector<std::pair<int, int>> turns;
    // Per content: nothing (unreadable) or the transform at the first drawing.
    worker::ContentWalks<pdf::Matrix> walks;
    for (int index = 0; index < file.pageCount(); ++index) {
        const worker::PageDone done;
        const pdf::Rect media = file.mediaBox(index);
        if (!(media.width > 0 && media.height > 0)) continue;
        const std::optional<std::optional<pdf::Matrix>> walk = walks.of(file, index, leadingWholePageTransform);
        if (!walk) continue;  // content that cannot be read leaves the page as it is
        const std::optional<pdf::Matrix>& m = *walk;
        if (!m) continue;
        const bool quarterTurn = std::fabs(m->a) < 0.01 && std::fabs(m->d) < 0.01 &&
                                 std::fabs(std::fabs(m->b) - 1) < 0.01 && std::fabs(std::fabs(m->c) - 1) < 0.01 &&
                                 ((m->b > 0) == (m->c <= 0));
        if (!quarterTurn) continue;
        const double tolerance = 0.02 * std::max(media.width, media.height);
        const double offset = std::max(std::fabs(m->tx - media.minX()), std::fabs(m->ty - media.minY()));
        if (!(std::fabs(offset - media.width) < tolerance || std::fabs(offset - media.height) < tolerance)) continue;
        turns.emplace_back(index, m->b < 0 ? 270 : 90);
    }
    if (turns.empty()) return {};

    std::vector<int> indices;
    for (const auto& [index, add] : turns) {
        file.setRotation(index, (((file.rotation(index) + add) % 360) + 360) % 360);
        indices.push_back(index);
    }
    std::sort(indices.begin(), indices.end());
    return indices;
}

}  // namespace pavlune
