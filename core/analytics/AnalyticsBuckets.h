#pragma once

#include <string>
#include <vector>

namespace pavlune::AnalyticsBuckets {

// Coarse range labels: analytics never carry exact counts or durations.
std::string loadTime(double seconds);
std::string viewTime(double seconds);
std::string documentCount(int count);
std::string folderDepth(int depth);
std::string listPosition(int position);
std::string pageCount(int pages);
std::string sinceInstall(double seconds);

// Each bucket runs from one more than the previous edge up to and including its edge.
std::string ranges(int value, const std::vector<int>& edges, int lowest);
// Lower edge included, upper edge excluded; not-a-number falls into the first label.
std::string timeRange(double seconds, const std::vector<int>& edges);

}  // namespace pavlune::AnalyticsBuckets
