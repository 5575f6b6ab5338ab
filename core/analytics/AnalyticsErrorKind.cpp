#include "analytics/AnalyticsErrorKind.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

#include <QNetworkReply>

#include "api/APIError.h"
#include "Error.h"
#include "analytics/AnalyticsText.h"

namespace pavlune::AnalyticsErrorKind {

namespace {

// The last component of a qualified name: "core.TransportError" or "pavlune::Foo" → the type.
std::string unqualified(const std::string& name) {
    std::size_t start = 0;
    const std::size_t dot = name.rfind('.');
    const std::size_t colons = name.rfind("::");
    if (dot != std::string::npos) start = dot + 1;
    if (colons != std::string::npos && colons + 2 > start) start = colons + 2;
    return name.substr(start);
}

std::string concreteTypeName(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error); own && !own->typeName().empty())
        return unqualified(own->typeName());
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                          &std::free);
    return unqualified(status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled));
}

}  // namespace

Classification classify(const std::exception& error, bool isOnline) {
    if (!isOnline) return {"offline", std::nullopt, std::nullopt};
    if (const auto* api = dynamic_cast<const APIError*>(&error)) {
        switch (api->kind()) {
        case APIError::Kind::http: return {"http", api->statusCode(), std::nullopt};
        case APIError::Kind::invalidResponse: return {"unknown", std::nullopt, "invalidResponse"};
        case APIError::Kind::transport: return {"network", std::nullopt, std::nullopt};
        case APIError::Kind::reauthenticationRequired: return {"http", 401, std::nullopt};
        case APIError::Kind::throttled: return {"http", 429, std::nullopt};
        }
    }
    if (const auto* own = dynamic_cast<const Error*>(&error); own && own->domain() == "QNetworkReply.NetworkError") {
        switch (static_cast<QNetworkReply::NetworkError>(own->code())) {
        case QNetworkReply::TimeoutError: return {"stalled", std::nullopt, std::nullopt};
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError: return {"offline", std::nullopt, std::nullopt};
        default: return {"network", std::nullopt, std::nullopt};
        }
    }
    return {"unknown", std::nullopt, AnalyticsText::limit(concreteTypeName(error))};
}

}  // namespace pavlune::AnalyticsErrorKind
