#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/FavoriteNode.h"

namespace pavlune {

// The user's favourites: a tree of folders holding document entries, as the service keeps it.
struct FavoriteTree {
    // The name callers give the top folder, whatever its own identifier.
    static constexpr std::string_view rootID = "root";
    // Nesting the body may have; about 120 folder levels.
    static constexpr std::size_t maxDepth = 256;

    FavoriteNode root;    // always a folder
    std::string version;  // as the service gave it; empty when missing

    bool operator==(const FavoriteTree&) const = default;

    // The tree without entries: a root folder "root" and an empty version.
    static FavoriteTree empty();

    // Reads {"version": ..., "favorite": {"root": node}} leniently ("favorite" may be JSON text;
    // without it "root" is looked for at the top; keys in any letter case). A missing or odd root
    // gives the empty tree. Throws JsonError when `data` is not JSON or nests deeper than
    // maxDepth, and APIError::invalidResponse with "favorite" when the top level is not an
    // object, or "favorite root" when the root is a document entry.
    static FavoriteTree parse(std::string_view data);

    // The folder with that identifier ("root" is the root), depth first; document entries never
    // match.
    std::optional<FavoriteNode> directory(std::string_view id) const;
    // The folders from the root to the one with that identifier, both included; the root alone
    // when no folder has it.
    std::vector<FavoriteNode> path(std::string_view to) const;
};

}  // namespace pavlune
