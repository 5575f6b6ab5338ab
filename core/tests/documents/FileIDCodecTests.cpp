/*
 * Checks the two path rules of FileIDCodec: how a path is turned into an identifier, and which
 * paths count as safe and relative.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "documents/FileIDCodec.h"

using namespace pavlune;
using namespace std::string_literals;

// "_" has to be escaped as well, or two paths would share an identifier: "a/b" gives "a_2Fb", so
// the path "a_2Fb" must give "a_5F2Fb". Other bytes, NUL included, pass unchanged.
TEST(FileIDCodec, EncodesSlashAndUnderscoreOnly) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"content/content.pdf", "content_2Fcontent.pdf"},
        {"thumbnail/3.png", "thumbnail_2F3.png"},
        {"a_2Fb", "a_5F2Fb"},  // an encoded-looking path cannot pass for an encoded "/"
        {"/", "_2F"},
        {"__", "_5F_5F"},
        {"", ""},
        {"ハンド 書き/ページ-1.v2", "ハンド 書き_2Fページ-1.v2"},
        {"a\0b/c"s, "a\0b_2Fc"s},
        {"/\u0301", "_2F\u0301"},  // "/" is escaped even when a combining mark follows it
    };
    for (const auto& [path, identifier] : cases) EXPECT_EQ(FileIDCodec::encode(path), identifier) << path;
}

// The rule works on whole segments: an empty one, "." or ".." is refused, which covers leading,
// doubled and trailing slashes. "..." and "d..e" are ordinary names.
TEST(FileIDCodec, SafeRelativePaths) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"content/content.pdf", true},
        {"a/b.c/d..e", true},
        {"名前 と 空白/ページ.png", true},
        {"...", true},
        {"", false},
        {"/content.pdf", false},
        {"a\\b", false},
        {"a/../b", false},
        {"..", false},
        {"./a", false},
        {"a/.", false},
        {"a//b", false},
        {"a/", false},
        {"a\0b"s, false},  // file calls would stop at the NUL
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(FileIDCodec::isSafeRelativePath(path), safe) << path;
}
