#include "DaemonStatus.h"

namespace pavlune {

std::string DaemonStatus::encode() const {
    Json object{{"version", version}, {"listening", listening}, {"port", port}};
    if (lastError) object["lastError"] = *lastError;
    return json::dump(object);
}

DaemonStatus DaemonStatus::decode(std::string_view text) {
    const Json object = json::parse(text, json::TopLevel::object);
    DaemonStatus status;
    status.version = json::requireString(object, "version");
    status.listening = json::requireBool(object, "listening");
    status.port = json::requireInteger<std::uint16_t>(object, "port");
    status.lastError = json::optionalString(object, "lastError");
    return status;
}

}  // namespace pavlune
