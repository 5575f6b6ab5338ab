/*
 * Turns job records into JSON and back, and UTC times into fixed-width text and back. Single
 * records and lists share toJson for writing and fromJson for reading, so a list element has the
 * same form as a record on its own. Unacceptable input is reported by exception, and one bad
 * element makes the whole list fail rather than shortening it.
 */
#include "ReceivedJob.h"

#include <cstdio>

namespace pavlune {

namespace {

using std::chrono::system_clock;

// Reads `count` decimal digits at `text[at]`; -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // There is no bounds check here, so the caller must have checked the length. At most four
    // digits are asked for, which cannot overflow an int, and -1 can never be a parsed value.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string formatISO8601Seconds(system_clock::time_point time) {
    using namespace std::chrono;
    // Rounding down rather than toward zero keeps the time of day from going negative before 1970:
    // half a second before the epoch becomes 1969-12-31T23:59:59Z.
    const auto seconds = floor<std::chrono::seconds>(time);
    const auto day = floor<days>(seconds);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds - day};
    char text[80];  // room for any int the format could print
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

system_clock::time_point parseISO8601Seconds(std::string_view text) {
    using namespace std::chrono;
    // Exactly "YYYY-MM-DDTHH:MM:SSZ".
    const auto invalid = [&] { return JsonError("invalid date " + std::string(text)); };
    // The length is tested first, so the fixed positions read here and below all exist.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        throw invalid();
    const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) throw invalid();
    const year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // The calendar check knows month lengths and leap years, so 2026-02-29 is refused instead of
    // rolling over to 1 March. A leap second written as 60 is refused too.
    if (!date.ok() || h > 23 || mi > 59 || s > 59) throw invalid();
    const sys_seconds at = sys_days{date} + hours{h} + minutes{mi} + std::chrono::seconds{s};
    // The clock's own range is narrower than four-digit years; converting outside it would overflow.
    const auto earliest = ceil<std::chrono::seconds>(system_clock::time_point::min());
    // Both limits are rounded inward, so a whole second between them always fits the clock.
    const auto latest = floor<std::chrono::seconds>(system_clock::time_point::max());
    if (at < earliest || at > latest) throw JsonError("date out of range " + std::string(text));
    return time_point_cast<system_clock::duration>(at);
}

Json ReceivedJob::toJson() const {
    // The time loses its fraction here, so a record with a fractional receivedAt does not compare
    // equal to itself after a round trip.
    return Json{{"id", id},
                {"ippJobID", ippJobID},
                {"title", title},
                {"userName", userName},
                {"uid", uid},
                {"receivedAt", formatISO8601Seconds(receivedAt)},
                {"documentBytes", documentBytes}};
}

std::string ReceivedJob::encode() const {
    return json::dump(toJson());
}

ReceivedJob ReceivedJob::fromJson(const Json& object) {
    // Needed for list elements, since decodeList asks the parser only for an outer array.
    if (!object.is_object()) throw JsonError("job is not an object");
    ReceivedJob job;
    job.id = json::requireString(object, "id");
    job.ippJobID = json::requireInteger<std::int32_t>(object, "ippJobID");
    job.title = json::requireString(object, "title");
    job.userName = json::requireString(object, "userName");
    job.uid = json::requireInteger<std::uint32_t>(object, "uid");
    job.receivedAt = parseISO8601Seconds(json::requireString(object, "receivedAt"));
    job.documentBytes = json::requireInteger<std::int64_t>(object, "documentBytes");
    return job;
}

ReceivedJob ReceivedJob::decode(std::string_view text) {
    return fromJson(json::parse(text, json::TopLevel::object));
}

std::string ReceivedJob::encodeList(const std::vector<ReceivedJob>& jobs) {
    Json list = Json::array();
    for (const ReceivedJob& job : jobs) list.push_back(job.toJson());
    return json::dump(list);
}

std::vector<ReceivedJob> ReceivedJob::decodeList(std::string_view text) {
    const Json list = json::parse(text, json::TopLevel::array);
    std::vector<ReceivedJob> jobs;
    jobs.reserve(list.size());
    for (const Json& item : list) jobs.push_back(fromJson(item));
    return jobs;
}

}  // namespace pavlune
