#pragma once

// A new PDF put together over qpdf: it only assembles what its caller gives it (page sizes,
// content-stream text, pages of other PDFs, images, graphics states) into one file, every write
// checked. The export of handwritten documents draws through it. This header and its source stay
// C++17, as qpdf 11's headers need under clang 14.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "pdf/PdfFile.h"

namespace pavlune::pdf {

// A number as PDF content writes it: fixed notation (PDF has no exponents), at most `decimals`
// decimals (six by default; coordinates in points need three), no trailing zeros, never "-0",
// the same in every locale (Qt sets LC_NUMERIC, so printf would write "0,5" in German).
// Non-finite values never reach here; they give "0".
void appendNumber(std::string& out, double value, int decimals = 6);
std::string numberText(double value);

// 8-bit RGB samples, rows packed, with an alpha plane when the image is not opaque.
struct RasterSamples {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::string rgb;    // width × height × 3 bytes
    std::string alpha;  // width × height bytes, or empty
};

class PdfOutput {
public:
    // Creates (or truncates) `destination` with mode 0666 less the umask. Throws SystemError.
    explicit PdfOutput(const std::filesystem::path& destination);
    // Writes to the empty file open as `destination` (a copy of the descriptor; `name` for
    // messages). Throws SystemError.
    PdfOutput(int destination, std::string name);
    ~PdfOutput();
    PdfOutput(const PdfOutput&) = delete;
    PdfOutput& operator=(const PdfOutput&) = delete;

    struct PlacedPage {
        std::string name;   // resource name of its form XObject, "/Fm<n>"
        Rect cropBox;       // the effective crop box, the form's /BBox
        int rotation = 0;   // the page's own /Rotate as written
    };
    // Page `index` of the PDF open as `file` as a form XObject, each content file opened once
    // per output under `key` (its offset is the output's from then on). Nothing when the file
    // has no such page; throws PdfOpenError when it cannot be opened as a PDF.
    std::optional<PlacedPage> contentPage(const std::string& key, int file, std::int64_t index);

    // An image XObject (with an /SMask when it has alpha); gives its resource name "/Im<n>".
    std::string image(const RasterSamples& samples);

    // One graphics state per stroking alpha and blend; gives its resource name "/GS<n>".
    std::string graphicsState(double alpha, bool multiply);

    // Appends a page of width × height points whose content is `content`, with the resources
    // named since the previous page.
    void addPage(double width, double height, const std::string& content);

    // Writes the document with its information (author left out when empty), then fsyncs and
    // closes the file; every write, the flush, the fsync and the close are checked. Throws
    // SystemError (or PdfOpenError when qpdf cannot write the document).
    void finish(const std::string& title, const std::string& author, const std::string& creator);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pavlune::pdf
