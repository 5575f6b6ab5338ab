#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace pavlune {

class Workspace;

// The product's print queue as the scheduler shows it, and the way to the system's printer settings.
namespace PrinterRegistration {

// A scheduler that does not answer by then counts as having no queue.
inline constexpr std::chrono::milliseconds lookupLimit{2000};

struct QueueState {
    bool installed = false;
    std::string name;  // the queue's description, else the printer's name in the current language
    // False when the scheduler gave no answer in time: then nothing is known of the queue.
    bool schedulerAnswered = true;
};

// One lookup of the queue on the scheduler of this session (CUPS_SERVER, client.conf, as they are
// now), uncached, on the calling thread and for at most lookupLimit: a blocking call, for the pool.
QueueState lookUp();

// The queue's description ("printer-info") when it has one that is not empty; otherwise the
// printer's name in the current application language, also when there is no queue.
std::string displayName();

// The scheduler's own printer pages, opened in the browser when no printer tool is installed.
inline constexpr char schedulerPrintersPage[] = "http://localhost:631/printers/";

// Opens the desktop's printer tool (GNOME's, then KDE's, then system-config-printer, the first one
// installed), or else the scheduler's own printer pages in the browser; `failed` runs, at once or
// later, when neither could be opened.
void openPrinterSettings(Workspace& workspace, std::function<void()> failed = {});

}  // namespace PrinterRegistration
}  // namespace pavlune
