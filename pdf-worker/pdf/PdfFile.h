#pragma once

// The one layer over qpdf (its source is C++17: qpdf 11's headers do not build with clang 14 in
// C++20 mode, so this header stays C++17 too): opening (with repair, warnings kept off stderr), page boxes and
// rotation as a reader sees them, a walk over a page's content-stream operators, and rewriting
// the whole file through a hidden file in the same folder.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pavlune::pdf {

// A rectangle in PDF points with non-negative width and height.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    bool operator==(const Rect& o) const { return x == o.x && y == o.y && width == o.width && height == o.height; }
    bool operator!=(const Rect& o) const { return !(*this == o); }

    // From two corners in any order.
    static Rect fromCorners(double x1, double y1, double x2, double y2);
    // The overlap of two rectangles, or nothing when they do not meet at all; rectangles that only
    // touch give a rectangle of zero width or height.
    static std::optional<Rect> intersection(const Rect& a, const Rect& b);
};

// An affine transform mapping (x, y) to (a·x + c·y + tx, b·x + d·y + ty).
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    bool isIdentity() const { return a == 1 && b == 0 && c == 0 && d == 1 && tx == 0 && ty == 0; }
    // `first` applied, then `*this` (the "cm" rule: the new matrix first, then the current one).
    Matrix after(const Matrix& first) const;
    // The bounding box of a rectangle mapped by this transform.
    Rect map(const Rect& r) const;
    bool operator==(const Matrix& o) const {
        return a == o.a && b == o.b && c == o.c && d == o.d && tx == o.tx && ty == o.ty;
    }
};

// The PDF could not be opened or read as one.
class PdfOpenError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Called for each operator of a content stream with its operands; numbers are given as numbers,
// any other operand as nothing (so a pop of it fails). Inline image data is not an operand.
// Returning false stops the walk.
struct ContentOperand {
    bool isNumber = false;
    double number = 0;
};
using OperatorVisitor = std::function<bool(std::string_view op, const std::vector<ContentOperand>& operands)>;

class PdfFile {
public:
    // Throws PdfOpenError when the file cannot be opened as a PDF or its page tree cannot be read.
    static std::unique_ptr<PdfFile> open(const std::filesystem::path& path);
    // The same over an open file (`name` for messages), read from its start. The file's offset
    // is this object's while it lives: other readers of the same open file use pread.
    static std::unique_ptr<PdfFile> open(int fd, const std::string& name);
    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    int pageCount() const;
    // The page's media box, inherited from the page tree when the page has none; empty when
    // missing or malformed.
    Rect mediaBox(int page) const;
    // The crop box (inherited, or the media box when there is none) intersected with the media box.
    Rect cropBox(int page) const;
    // The inherited /Rotate, as written (may be negative or not a multiple of 90).
    int rotation(int page) const;

    // Set on the page's own dictionary with new objects, so an inherited or shared value is never
    // changed in place.
    void setRotation(int page, int degrees);
    void setAllBoxes(int page, const Rect& box);

    // Which content streams the page draws: pages with the same key draw the same operators.
    // Empty when the page's content is not made of indirect objects alone (nothing to share).
    std::string contentKey(int page) const;
    // Walks the operators of the page's content streams. Throws PdfOpenError when the content
    // cannot be read at all.
    void walkContent(int page, const OperatorVisitor& visit) const;

    // Writes the document to a new hidden file "<prefix><random>.pdf" beside `target`, then renames
    // it over `target`. A failed write removes the temporary file and throws PdfOpenError
    // (the document could not be rewritten); a failed rename throws SystemError.
    void writeReplacing(const std::filesystem::path& target, std::string_view prefix) const;
    // Writes the document from the current offset of `fd` (an empty file) and fsyncs it; throws
    // PdfOpenError when qpdf cannot write the document, SystemError on a failed write.
    void write(int fd) const;

private:
    struct Impl;
    explicit PdfFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace pavlune::pdf
