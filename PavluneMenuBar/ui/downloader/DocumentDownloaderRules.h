#pragma once

// What the downloader window shows for a model state, as plain functions of that state.

#include <cstddef>
#include <optional>
#include <string>

#include "downloader/DocumentDownloaderModel.h"

namespace pavlune {

enum class DocumentsContent { signInPrompt, retryPrompt, firstLoad, grid };

// The documents tab's content: the first rule that holds wins (signed out, failed first load,
// first load, else the grid; a refresh or failure over listed documents keeps the grid).
DocumentsContent documentsContent(bool signedIn, bool hasLoadError, bool documentsEmpty, bool loading);

struct FooterStatus {
    bool spinner = false;
    std::string text;
    bool operator==(const FooterStatus&) const = default;
};

// The footer's status: the running operation, else any load (named after the tab shown), else
// the model's status line.
FooterStatus footerStatus(const std::optional<std::string>& operation, bool loading, bool favoritesLoading,
                          DocumentDownloaderModel::Tab tab, const std::string& statusText);

// The save and delete buttons instead of the hint: on the documents tab with two or more selected.
bool footerShowsActions(DocumentDownloaderModel::Tab tab, std::size_t selectionCount);

bool refreshEnabled(bool loading, bool favoritesLoading, bool signedIn);

}  // namespace pavlune
