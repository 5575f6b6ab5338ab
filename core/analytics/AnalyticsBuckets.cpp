#include "analytics/AnalyticsBuckets.h"

#include <cmath>
#include <cstddef>

namespace pavlune::AnalyticsBuckets {

namespace {

const std::vector<int> documentCountEdges = {0, 5, 10, 30, 50, 100, 200, 300, 500, 1000};
const std::vector<int> folderDepthEdges = {1, 2, 3};
const std::vector<int> listPositionEdges = {10, 50, 200};
const std::vector<int> pageCountEdges = {1, 5, 10, 20, 50, 100, 200, 300};
const std::vector<int> loadTimeEdges = {1, 3, 10, 30, 60};
const std::vector<int> viewTimeEdges = {5, 10, 60, 120, 180, 300, 600};

}  // namespace

std::string ranges(int value, const std::vector<int>& edges, int lowest) {
    long long lower = lowest;
    for (const int edge : edges) {
        if (edge >= value) {
            if (lower == edge) return std::to_string(edge);
            return std::to_string(lower) + "-" + std::to_string(edge);
        }
        lower = static_cast<long long>(edge) + 1;
    }
    return std::to_string(lower) + "+";
}

std::string timeRange(double seconds, const std::vector<int>& edges) {
    if (edges.empty()) return {};
    if (std::isnan(seconds) || seconds < edges.front()) return "<" + std::to_string(edges.front()) + "s";
    for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
        if (seconds < edges[i + 1]) return std::to_string(edges[i]) + "-" + std::to_string(edges[i + 1]) + "s";
    }
    return std::to_string(edges.back()) + "s+";
}

std::string loadTime(double seconds) { return timeRange(seconds, loadTimeEdges); }
std::string viewTime(double seconds) { return timeRange(seconds, viewTimeEdges); }
std::string documentCount(int count) { return ranges(count, documentCountEdges, 0); }
std::string folderDepth(int depth) { return ranges(depth, folderDepthEdges, 1); }
std::string listPosition(int position) { return ranges(position, listPositionEdges, 1); }
std::string pageCount(int pages) { return ranges(pages, pageCountEdges, 1); }

std::string sinceInstall(double seconds) {
    if (std::isnan(seconds) || seconds < 600) return "<10m";
    if (seconds < 3600) return "10-60m";
    if (seconds < 86400) return "1-24h";
    if (seconds < 604800) return "1-7d";
    return "7d+";
}

}  // namespace pavlune::AnalyticsBuckets
