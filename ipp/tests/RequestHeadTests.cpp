/*
 * Checks how the text of a request head becomes method, path, version and headers, what the head
 * then concludes about keep-alive, Expect and body length, and how a BodyReader picks its mode
 * from it. Heads are parsed from strings, so no connection is needed. Two helpers carry the
 * repeated work: one turns a refused parse into a comparable error, the other builds a head from a
 * version and header lines. The last test fixes the text and identity of HTTPError, whose equality
 * the refusal tests rely on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "BodyReader.h"
#include "HTTPError.h"
#include "RequestHead.h"

using namespace pavlune;

namespace {

// Returns the HTTPError that parsing throws. If nothing is thrown, the failure is recorded and
// connectionClosed comes back, which also differs from the malformed errors the callers expect.
HTTPError parseError(const std::string& text) {
    try {
        RequestHead::parse(text);
    } catch (const HTTPError& error) {
        return error;
    }
    // ADD_FAILURE is used because FAIL and ASSERT return without a value, which does not compile
    // in a function that returns one.
    ADD_FAILURE() << "parsed without error";
    return HTTPError::connectionClosed();
}

// The CRLF is added only when there are header lines, so an empty string gives a head of the
// request line alone. The text has no closing blank line; parse() takes the head without it.
RequestHead headWith(const std::string& version, const std::string& headerLines) {
    return RequestHead::parse("POST /ipp/print " + version + (headerLines.empty() ? "" : "\r\n" + headerLines));
}

}  // namespace

TEST(RequestHead, RequestLineGivesMethodPathAndVersion) {
    struct Case {
        const char* line;
        const char* method;
        const char* path;
        const char* version;
    };
    // Runs of spaces count as one separator, and spaces at either end are ignored. The path is cut
    // at the first question mark after it, but a leading one is skipped: "?q" gives "q" and "?"
    // gives an empty path. A lone CR does not end the line, and method and version are kept as
    // written, without a check against known ones.
    const Case cases[] = {
        {"POST /ipp/print HTTP/1.1", "POST", "/ipp/print", "HTTP/1.1"},
        {"post   /ipp/print    HTTP/1.0", "post", "/ipp/print", "HTTP/1.0"},
        {" GET / HTTP/2.0 ", "GET", "/", "HTTP/2.0"},
        {"POST /ipp/print?x=1?y HTTP/1.1", "POST", "/ipp/print", "HTTP/1.1"},
        {"POST ? HTTP/1.1", "POST", "", "HTTP/1.1"},
        {"POST ?q HTTP/1.1", "POST", "q", "HTTP/1.1"},
        {"POST /a\rb X", "POST", "/a\rb", "X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const RequestHead head = RequestHead::parse(c.line);
        EXPECT_EQ(head.method, c.method);
        EXPECT_EQ(head.path, c.path);
        EXPECT_EQ(head.version, c.version);
    }
}

TEST(RequestHead, RequestLineWithoutExactlyThreeWordsIsBad) {
    // Only spaces separate words, so the line with tabs is a single word. A leading CRLF makes the
    // request line empty, and it is not skipped.
    for (const char* text : {"", "POST /ipp/print", "POST /ipp/print HTTP/1.1 extra", "POST\t/ipp/print\tHTTP/1.1",
                             "\r\nPOST /ipp/print HTTP/1.1"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseError(text), HTTPError::malformed("bad request line"));
    }
}

TEST(RequestHead, HeaderNamesAreLowerCasedAndValuesTrimmed) {
    // A line without a colon is dropped, and a blank line does not end the headers. Only the first
    // colon splits, so Host keeps "a:b:c". For an ordinary repeated name the last value wins.
    // Trimming covers the no-break space (C2 A0) and the ideographic space (E3 80 80), not just
    // ASCII blanks.
    const RequestHead head = RequestHead::parse(
        "POST / HTTP/1.1\r\n"
        "Content-Type: \t application/ipp; charset=UTF-8 \r\n"
        "No colon here\r\n"
        "\r\n"
        "X-Twice: 5\r\n"
        "X-TWICE: 7\r\n"
        "X-Wide:\xC2\xA0 value \xE3\x80\x80\r\n"
        "X-Empty:\r\n"
        ": nameless\r\n"
        "Host: a:b:c");
    EXPECT_EQ(head.headers, (std::map<std::string, std::string, std::less<>>{
                                {"content-type", "application/ipp; charset=UTF-8"},
                                {"x-twice", "7"},
                                {"x-wide", "value"},
                                {"x-empty", ""},
                                {"", "nameless"},
                                {"host", "a:b:c"},
                            }));
    EXPECT_EQ(head.header("x-twice"), "7");
    // Names are lower-cased while parsing, not while looking up, so callers must ask for the
    // lower-case name.
    EXPECT_EQ(head.header("X-Twice"), std::nullopt);
}

// RFC 9112: whitespace before the colon, and Content-Length values that disagree, are refused;
// either could make this server and a front end read different requests from the same bytes.
TEST(RequestHead, AmbiguousFieldsAreRefused) {
    struct Case {
        const char* headers;
        std::optional<std::string> contentLength;  // none: refused
        const char* error;
    };
    // Unlike other repeated headers, Content-Length may repeat only with the same value, whether
    // on separate lines or in a comma list. Values are compared as text: "5" and "05" conflict
    // although the numbers are equal. Agreeing repeats are stored as a single "5".
    const Case cases[] = {
        {"Transfer-Encoding : chunked", std::nullopt, "whitespace before colon"},
        {"Content-Length\t: 5", std::nullopt, "whitespace before colon"},
        {"Content-Length: 5\r\nContent-Length: 7", std::nullopt, "conflicting content-length"},
        {"Content-Length: 5, 7", std::nullopt, "conflicting content-length"},
        {"Content-Length: 5\r\nContent-Length: 05", std::nullopt, "conflicting content-length"},
        {"Content-Length: 5\r\ncontent-length: 5", "5", ""},
        {"Content-Length: 5 , 5", "5", ""},
        {"Content-Length: 5", "5", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        const std::string text = std::string("POST / HTTP/1.1\r\n") + c.headers;
        if (!c.contentLength) {
            EXPECT_EQ(parseError(text), HTTPError::malformed(c.error));
            continue;
        }
        EXPECT_EQ(RequestHead::parse(text).header("content-length"), *c.contentLength);
    }
}

TEST(RequestHead, KeepAliveFollowsVersionAndConnectionHeader) {
    struct Case {
        const char* version;
        const char* headers;
        bool keepAlive;
    };
    // HTTP/1.0 closes unless the header asks for keep-alive; the later versions stay open unless
    // it says close. Letter case in the value does not matter.
    const Case cases[] = {
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: Keep-Alive", true},
        {"HTTP/1.0", "Connection: close", false},
        {"HTTP/1.1", "", true},
        {"HTTP/1.1", "Connection: Close", false},
        {"HTTP/1.1", "Connection: keep-alive", true},
        {"HTTP/1.1", "Connection: close, upgrade", true},
        {"HTTP/2.0", "Connection: CLOSE", false},
        {"HTTP/2.0", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version) + " " + c.headers);
        EXPECT_EQ(headWith(c.version, c.headers).keepAlive(), c.keepAlive);
    }
}

TEST(RequestHead, ExpectContinueOnlyForThatValue) {
    EXPECT_TRUE(headWith("HTTP/1.1", "Expect: 100-Continue").expectContinue());
    // A longer value that begins with the expected one must not match, so a prefix comparison
    // would fail here.
    EXPECT_FALSE(headWith("HTTP/1.1", "Expect: 100-continue-later").expectContinue());
    EXPECT_FALSE(headWith("HTTP/1.1", "").expectContinue());
}

TEST(RequestHead, ContentLengthIsADecimal64BitNumber) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> length;
    };
    // A sign and leading zeros are accepted. Both ends of the 64-bit range parse, and one past the
    // maximum gives none instead of wrapping to a negative length. The whole value must be a
    // number: "1 2" is not read as 1, nor "0x10" as 0.
    const Case cases[] = {
        {"12", 12},
        {"+12", 12},
        {"-3", -3},
        {"0012", 12},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"1 2", std::nullopt},
        {"0x10", std::nullopt},
        {"twelve", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(headWith("HTTP/1.1", std::string("Content-Length: ") + c.value).contentLength(), c.length);
    }
    // A missing header gives none just as an unreadable one does; the result alone does not tell
    // them apart.
    EXPECT_EQ(headWith("HTTP/1.1", "").contentLength(), std::nullopt);
}

TEST(BodyReader, ModeComesFromTransferEncodingThenContentLength) {
    struct Case {
        const char* headers;
        BodyReader::Mode mode;
        std::int64_t remaining;
    };
    // Chunked wins over a Content-Length that is also present, and remaining() is then 0, as the
    // size is not known in advance. With "identity" the length counts again. A length of -3 gives
    // no body, and remaining() stays at 0 instead of going negative.
    const Case cases[] = {
        {"", BodyReader::Mode::none, 0},
        {"Content-Length: 0", BodyReader::Mode::none, 0},
        {"Content-Length: -3", BodyReader::Mode::none, 0},
        {"Content-Length: many", BodyReader::Mode::none, 0},
        {"Content-Length: +12", BodyReader::Mode::length, 12},
        {"Transfer-Encoding: gzip, chunked\r\nContent-Length: 10", BodyReader::Mode::chunked, 0},
        {"Transfer-Encoding: CHUNKED", BodyReader::Mode::chunked, 0},
        {"Transfer-Encoding: identity\r\nContent-Length: 5", BodyReader::Mode::length, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers);
        // The head is a temporary that is gone after this line, so the reader must take what it
        // needs from it while being constructed.
        const BodyReader body(headWith("HTTP/1.1", c.headers));
        EXPECT_EQ(body.mode(), c.mode);
        EXPECT_EQ(body.remaining(), c.remaining);
    }
}

TEST(HTTPError, ShowsCaseAndTextInLogLines) {
    // what() shows the case name with its text quoted in parentheses; connectionClosed carries no
    // text and so has no parentheses.
    EXPECT_STREQ(HTTPError::malformed("bad request line").what(), "malformed(\"bad request line\")");
    EXPECT_STREQ(HTTPError::io("cannot create x.dat").what(), "io(\"cannot create x.dat\")");
    EXPECT_STREQ(HTTPError::connectionClosed().what(), "connectionClosed");
    EXPECT_EQ(HTTPError::connectionClosed().typeName(), "IPPKit.HTTPError");
    EXPECT_EQ(HTTPError::connectionClosed().code(), 2);
    // The same text under another case is a different error, so the comparisons above check the
    // kind of error as well as its message.
    EXPECT_NE(HTTPError::malformed("x"), HTTPError::io("x"));
}
