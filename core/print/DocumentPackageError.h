#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "Error.h"

namespace pavlune {

// The two ways building a document package fails besides file-system errors; thrown by the
// package builder and both page normalisers.
class DocumentPackageError : public Error {
public:
    enum class Kind {
        unreadablePDF,    // a PDF cannot be opened, has no page or cannot be rewritten
        thumbnailFailed,  // a page thumbnail cannot be made
    };

    static DocumentPackageError unreadablePDF();
    static DocumentPackageError thumbnailFailed();

    Kind kind() const noexcept { return kind_; }
    // The localised text of the case, looked up in the current language.
    std::string errorDescription() const;

    bool operator==(const DocumentPackageError& other) const { return kind_ == other.kind_; }

private:
    explicit DocumentPackageError(Kind kind);
    Kind kind_;
};

}  // namespace pavlune

template <>
struct std::hash<pavlune::DocumentPackageError> {
    std::size_t operator()(const pavlune::DocumentPackageError& e) const noexcept {
        return std::hash<int>()(static_cast<int>(e.kind()));
    }
};
