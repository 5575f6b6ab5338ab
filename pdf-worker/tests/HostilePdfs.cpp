#include "HostilePdfs.h"

#include <zlib.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace pavlune::testkit {

namespace {

std::string compressed(const std::string& input) {
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    std::string output(size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(output.data()), &size, reinterpret_cast<const Bytef*>(input.data()),
                  static_cast<uLong>(input.size()), 9) != Z_OK) {
        throw std::runtime_error("compress");
    }
    output.resize(size);
    return output;
}

// Objects 1..n in order, then a cross-reference table and the trailer (root object 1).
void writeObjects(const std::filesystem::path& path, const std::vector<std::string>& objects) {
    std::string out = "%PDF-1.7\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        std::string number = std::to_string(offset);
        out += std::string(10 - number.size(), '0') + number + " 00000 n \n";
    }
    out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    std::ofstream(path, std::ios::binary) << out;
}

std::string stream(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Catalog (1), pages (2), then `pages` page and content pairs.
std::vector<std::string> document(const std::vector<std::string>& contents) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::size_t page = 3 + 2 * i;
        kids += std::to_string(page) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                          std::to_string(page + 1) + " 0 R >>");
        objects.push_back(contents[i]);
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
    return objects;
}

}  // namespace

void writeHonestPdf(const std::filesystem::path& path, int pages) {
    std::vector<std::string> contents;
    for (int i = 0; i < pages; ++i) {
        contents.push_back(stream("", "0 0 1 rg 72 " + std::to_string(72 + 10 * i) + " 200 300 re f"));
    }
    writeObjects(path, document(contents));
}

void writeDeepPageTree(const std::filesystem::path& path, int levels) {
    // 1 catalog, 2..levels+1 page-tree nodes each holding the next, then the page and its content.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
    for (int level = 0; level < levels; ++level) {
        const int self = 2 + level;
        objects.push_back("<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1" +
                          (level > 0 ? " /Parent " + std::to_string(self - 1) + " 0 R" : std::string()) + " >>");
    }
    const int page = 2 + levels;
    objects.push_back("<< /Type /Page /Parent " + std::to_string(page - 1) + " 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(page + 1) + " 0 R >>");
    objects.push_back(stream("", "72 72 200 300 re f"));
    writeObjects(path, objects);
}

void writeDoubleCompressed(const std::filesystem::path& path, std::size_t zeros) {
    // Compressed once in pieces (a single buffer of the whole size is what the reader must not make).
    std::string once;
    {
        z_stream z{};
        deflateInit(&z, 9);
        const std::string chunk(1 << 20, '\0');
        std::string out(1 << 16, '\0');
        for (std::size_t done = 0; done < zeros;) {
            const std::size_t n = std::min(chunk.size(), zeros - done);
            done += n;
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = static_cast<uInt>(n);
            const int flush = done == zeros ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = reinterpret_cast<Bytef*>(out.data());
                z.avail_out = static_cast<uInt>(out.size());
                deflate(&z, flush);
                once.append(out.data(), out.size() - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
    }
    writeObjects(path, document({stream("/Filter [/FlateDecode /FlateDecode]", compressed(once))}));
}

void writeManyPathOperators(const std::filesystem::path& path, std::size_t bytes) {
    const std::string line = "10 10 m 20 20 l 30 10 l h S\n";
    std::string content;
    content.reserve(bytes + line.size());
    while (content.size() < bytes) content += line;
    writeObjects(path, document({stream("/Filter /FlateDecode", compressed(content))}));
}

void writeSharedFormPages(const std::filesystem::path& path, int pages, int draws) {
    std::string content;
    for (int i = 0; i < draws; ++i) content += "/F Do\n";
    // 1 catalog, 2 page tree, 3 the form, 4 the shared content, then the pages.
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                        stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f"),
                                        stream("/Filter /FlateDecode", compressed(content))};
    std::string kids;
    for (int i = 0; i < pages; ++i) {
        kids += std::to_string(5 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 3 0 R >> >> "
                          "/Contents 4 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
    writeObjects(path, objects);
}

void writeSharedContentPages(const std::filesystem::path& path, const std::string& content,
                             const std::vector<std::string>& mediaBoxes) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "", stream("", content)};
    std::string kids;
    for (std::size_t i = 0; i < mediaBoxes.size(); ++i) {
        kids += std::to_string(4 + i) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + mediaBoxes[i] + " /Contents 3 0 R >>");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(mediaBoxes.size()) + " >>";
    writeObjects(path, objects);
}

void writeOneCostlyPage(const std::filesystem::path& path, int pages, int costly, int outer, int inner) {
    const auto repeated = [](const std::string& line, int times) {
        std::string text;
        for (int i = 0; i < times; ++i) text += line;
        return stream("/Filter /FlateDecode", compressed(text));
    };
    std::vector<std::string> contents;
    for (int i = 0; i < pages; ++i) {
        contents.push_back(i == costly ? repeated("/A Do\n", outer)
                                       : stream("", "0 0 1 rg 72 " + std::to_string(72 + 10 * i) + " 200 300 re f"));
    }
    std::vector<std::string> objects = document(contents);
    // The forms come last: A draws B `inner` times, B fills a square.
    const std::size_t formA = objects.size() + 1;
    std::string a = repeated("/B Do\n", inner);
    a.insert(2, " /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Resources << /XObject << /B " +
                    std::to_string(formA + 1) + " 0 R >> >>");
    objects.push_back(a);
    objects.push_back(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100]", "0 0 1 rg 0 0 100 100 re f"));
    std::string& costlyPage = objects[static_cast<std::size_t>(3 + 2 * costly) - 1];
    costlyPage.insert(costlyPage.size() - 2, "/Resources << /XObject << /A " + std::to_string(formA) + " 0 R >> >> ");
    writeObjects(path, objects);
}

}  // namespace pavlune::testkit
