/*
 * Copies the children in two passes, which keeps each group's order without a sort; every copied
 * folder brings its whole subtree.
 */
#include "documents/FavoriteNode.h"

namespace pavlune {

std::vector<FavoriteNode> FavoriteNode::orderedChildren() const {
    std::vector<FavoriteNode> ordered;
    ordered.reserve(children.size());
    for (const FavoriteNode& child : children)
        if (child.isDirectory()) ordered.push_back(child);
    for (const FavoriteNode& child : children)
        if (!child.isDirectory()) ordered.push_back(child);
    return ordered;
}

}  // namespace pavlune
