#pragma once

// What PdfFile and PdfOutput share over qpdf: reading an open file, box and rotation readers as a
// reader of the page sees them, and a checked file output. Private to core/pdf; C++17, as qpdf 11's headers need.

#include <optional>
#include <string>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/PdfFile.h"

namespace pavlune::pdf::qpdfparts {

// Reads the PDF open as `fd` into `qpdf`: through a mapping of the file that qpdf keeps, or where
// it cannot be mapped through a copy of the descriptor that qpdf then owns (the open file's offset
// is qpdf's from then on); `name` for messages. Damaged files are repaired
// where qpdf can; its warnings never reach stderr. Throws SystemError when the descriptor cannot
// be copied, qpdf's own exceptions when the file cannot be read.
void processOpenFile(QPDF& qpdf, int fd, const std::string& name);

// A rectangle with finite corners, or nothing for anything else.
std::optional<Rect> rectangleOf(QPDFObjectHandle box);
// The media box (inherited), empty when missing or malformed.
Rect mediaBox(QPDFPageObjectHelper& page);
// The crop box as a reader shows it: inherited, or the media box, intersected with the media box.
Rect effectiveCropBox(QPDFPageObjectHelper& page);
// The inherited /Rotate as written; a real is cut to an integer, 0 when there is none.
int rotationOf(QPDFPageObjectHelper& page);

// Output in 64 KiB pieces with every write checked: qpdf's own file output ignores a short write
// (a full disk, a file-size limit) and reports a truncated file as written. qpdf calls this from
// destructors too, so it never throws: the first failure is kept, later output dropped, and the
// owner checks error() once qpdf is done.
class CheckedFileOutput : public Pipeline {
public:
    explicit CheckedFileOutput(int fd);

    void write(unsigned char const* data, size_t len) override;
    void finish() override { flush(); }

    void flush();
    int error() const { return error_; }

private:
    void writeOut(unsigned char const* data, size_t len);

    int fd_;
    int error_ = 0;
    std::vector<unsigned char> buffer_;
};

}  // namespace pavlune::pdf::qpdfparts
