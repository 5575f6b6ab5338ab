#include "HTTPResponse.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace pavlune {

std::string httpDate(std::chrono::system_clock::time_point time) {
    // Fixed English names: the C library's would follow the process locale.
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    // Answers come many a second: the text of the last second asked is kept, per thread.
    thread_local std::time_t lastSeconds = -1;
    thread_local std::string lastText;
    if (seconds == lastSeconds) return lastText;
    std::tm parts{};
    ::gmtime_r(&seconds, &parts);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days.at(static_cast<std::size_t>(parts.tm_wday)),
                  parts.tm_mday, months.at(static_cast<std::size_t>(parts.tm_mon)), parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    lastText = text;
    lastSeconds = seconds;
    return lastText;
}

std::vector<std::uint8_t> ServerHTTPResponse::serialized(bool keepAlive, std::chrono::system_clock::time_point now) const {
    // Appended in place, without a temporary string for each part: this runs for every answer.
    std::string head;
    head.reserve(160 + reason.size());
    head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason);
    head.append("\r\nDate: ").append(httpDate(now));
    head.append("\r\nServer: ").append(httpServerName);
    head.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    head.append(keepAlive ? "\r\nConnection: Keep-Alive\r\n" : "\r\nConnection: close\r\n");
    for (const auto& [name, value] : headers) head.append(name).append(": ").append(value).append("\r\n");
    head.append("\r\n");

    std::vector<std::uint8_t> bytes;
    bytes.reserve(head.size() + body.size());
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

}  // namespace pavlune
