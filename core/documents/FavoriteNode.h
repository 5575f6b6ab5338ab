#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pavlune {

// A folder of the user's favourites, or an entry in one that refers to a document.
struct FavoriteNode {
    enum class Kind { directory, document };

    std::string id;
    Kind kind = Kind::directory;
    std::string name;                       // may be empty
    std::optional<std::string> documentID;  // the document an entry refers to
    std::vector<FavoriteNode> children;     // in the order the service gave them

    bool operator==(const FavoriteNode&) const = default;

    bool isDirectory() const noexcept { return kind == Kind::directory; }
    // The folders first, then the documents, each group in the order of `children`.
    std::vector<FavoriteNode> orderedChildren() const;
};

}  // namespace pavlune
