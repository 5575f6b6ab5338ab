#pragma once

#include <chrono>

namespace pavlune {

// Brings up the application's document downloader: opens "pavlune-printer://downloader" with the
// scheme's handler; when no handler is registered, starts the application by its desktop entry
// without the URL and waits until the start has completed, at most `fallbackWait`. Shows nothing
// and never fails.
void openDownloader(std::chrono::milliseconds fallbackWait = std::chrono::seconds(10));

}  // namespace pavlune
