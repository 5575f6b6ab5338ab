#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "BodyReader.h"
#include "HTTPError.h"
#include "HTTPRequestReader.h"
#include "PieceFeeder.h"
#include "RequestHead.h"

namespace pavlune {

// What reading a stream of requests (or one chunked body) produced, written as text so that
// the readings of one stream cut into different pieces can be compared.
inline std::string describe(const RequestHead& head) {
    std::string text = "head " + head.method + " " + head.path + " " + head.version + "\n";
    for (const auto& [name, value] : head.headers) text += "  " + name + ": " + value + "\n";
    text += "  keepAlive=" + std::to_string(head.keepAlive()) + " expectContinue=" + std::to_string(head.expectContinue());
    const auto length = head.contentLength();
    text += " contentLength=" + (length ? std::to_string(*length) : std::string("none")) + "\n";
    return text;
}

inline std::string describe(const HTTPError& error) { return std::string("error ") + error.what() + "\n"; }

// Reads one body to its end; its bytes are appended to the transcript in one run, so that how
// they were cut does not show. Calls again after the end to see that it stays ended.
inline void readBody(PieceFeeder& feeder, HTTPRequestReader& reader, BodyReader& body, std::string& transcript) {
    std::string bytes;
    try {
        for (;;) {
            auto piece = feeder.pull(reader, [&] { return body.next(reader); });
            if (piece.isEnd()) break;
            if (piece->empty()) throw std::logic_error("empty body piece");
            bytes.append(reinterpret_cast<const char*>(piece->data()), piece->size());
        }
    } catch (const HTTPError&) {
        transcript += "body " + std::to_string(bytes.size()) + ": " + bytes + "\n";
        throw;
    }
    transcript += "body " + std::to_string(bytes.size()) + ": " + bytes + "\n";
    if (!body.next(reader).isEnd() || !body.finished()) throw std::logic_error("body did not stay ended");
}

// Requests read one after another from the stream, as a connection serves pipelined requests.
inline std::string readRequests(PieceFeeder feeder) {
    HTTPRequestReader reader;
    std::string transcript;
    try {
        for (;;) {
            auto head = feeder.pull(reader, [&] { return reader.readHead(); });
            if (head.isEnd()) {
                transcript += "end\n";
                break;
            }
            transcript += describe(*head);
            BodyReader body(*head);
            readBody(feeder, reader, body, transcript);
        }
    } catch (const HTTPError& error) {
        transcript += describe(error);
    }
    return transcript;
}

// One chunked body from the stream, and how many bytes of the stream it took.
inline std::string readChunkedBody(PieceFeeder feeder) {
    HTTPRequestReader reader;
    const RequestHead head = RequestHead::parse("POST /ipp/print HTTP/1.1\r\nTransfer-Encoding: chunked");
    BodyReader body(head);
    std::string transcript;
    try {
        readBody(feeder, reader, body, transcript);
        transcript += "consumed " + std::to_string(feeder.fed() - reader.buffered().size()) + "\n";
    } catch (const HTTPError& error) {
        transcript += describe(error);
    }
    return transcript;
}

}  // namespace pavlune
