/*
 * Reads the favourites body into a tree of values and answers folder lookups on it. parse() starts
 * from the empty tree and replaces its root once a usable one is found, with node() building the
 * levels below. Lookups walk the tree by pointer and copy only the folders they return, so results
 * stay valid after the tree changes.
 */
#include "documents/FavoriteTree.h"

#include <QString>
#include <QUuid>

#include "api/APIError.h"
#include "documents/DocumentListing.h"
#include "Json.h"

namespace pavlune {

namespace {

// Recursion is bounded by the depth limit the body was read with.
FavoriteNode node(const Json& object) {
    FavoriteNode result;
    if (const Json* kind = DocumentListing::value(object, "kind"); kind && kind->is_string()) {
        // A missing or unknown kind leaves the node a folder.
        if (QString::fromStdString(kind->get<std::string>()).toLower() == u"document")
            result.kind = FavoriteNode::Kind::document;
    }
    if (auto id = DocumentListing::scalarString(DocumentListing::value(object, "id"))) {
        result.id = std::move(*id);
    } else {
        // The made-up identifier is new on each read, so two reads of the same body compare
        // unequal when a node lacks its own.
        result.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    if (const Json* name = DocumentListing::value(object, "name"); name && name->is_string())
        result.name = name->get<std::string>();
    result.documentID = DocumentListing::scalarID(DocumentListing::value(object, "documentID"));
    if (const Json* children = DocumentListing::value(object, "children"); children && children->is_array()) {
        for (const Json& child : *children) {
            if (child.is_object()) result.children.push_back(node(child));
        }
    }
    return result;
}

// Pre-order, descending only into folders.
const FavoriteNode* find(std::string_view id, const FavoriteNode& from) {
    if (!from.isDirectory()) return nullptr;
    if (from.id == id) return &from;
    for (const FavoriteNode& child : from.children) {
        if (const FavoriteNode* found = find(id, child)) return found;
    }
    return nullptr;
}

bool build(std::string_view id, const FavoriteNode& from, std::vector<const FavoriteNode*>& path) {
    if (!from.isDirectory()) return false;
    // `path` holds the folders from the start down to the current one. With A and C under the
    // root, a search for C pushes the root and A, pops A again, and ends with the root and C.
    path.push_back(&from);
    if (from.id == id) return true;
    for (const FavoriteNode& child : from.children) {
        if (build(id, child, path)) return true;
    }
    path.pop_back();
    return false;
}

}  // namespace

FavoriteTree FavoriteTree::empty() {
    FavoriteTree tree;
    tree.root.id = rootID;
    return tree;
}

FavoriteTree FavoriteTree::parse(std::string_view data) {
    const Json top = json::parse(data, json::TopLevel::container, maxDepth);
    if (!top.is_object()) throw APIError::invalidResponse("favorite");

    FavoriteTree tree = empty();
    if (const Json* version = DocumentListing::value(top, "version"); version && version->is_string())
        tree.version = version->get<std::string>();

    const std::optional<Json> favorite = DocumentListing::jsonObject(DocumentListing::value(top, "favorite"), maxDepth);
    // Refers into `favorite`, which must therefore stay in scope while the root is read. An
    // unusable "favorite" makes the top object the container.
    const Json& container = favorite ? *favorite : top;
    if (const Json* root = DocumentListing::value(container, "root"); root && root->is_object()) {
        tree.root = node(*root);
        if (!tree.root.isDirectory()) throw APIError::invalidResponse("favorite root");
    }
    return tree;
}

std::optional<FavoriteNode> FavoriteTree::directory(std::string_view id) const {
    // The root may carry an identifier of its own after parse(), so the fixed name is answered
    // before the search.
    if (id == rootID) return root;
    if (const FavoriteNode* found = find(id, root)) return *found;
    return std::nullopt;
}

std::vector<FavoriteNode> FavoriteTree::path(std::string_view to) const {
    std::vector<const FavoriteNode*> chain;
    // Also answers "root" when no folder has that identifier.
    if (!build(to, root, chain)) return {root};
    std::vector<FavoriteNode> result;
    result.reserve(chain.size());
    for (const FavoriteNode* folder : chain) result.push_back(*folder);
    return result;
}

}  // namespace pavlune
