/*
 * Builds the error objects: the description is kept by the std::runtime_error base, and a system
 * error composes it from context and errno text.
 */
#include "Error.h"

#include <cstring>

namespace pavlune {

Error::Error(std::string typeName, std::string description, std::string domain, std::int64_t code,
             std::shared_ptr<const Error> underlying)
    : std::runtime_error(std::move(description)),
      typeName_(std::move(typeName)),
      domain_(std::move(domain)),
      code_(code),
      underlying_(std::move(underlying)) {}

namespace {
std::string systemText(int errnoValue, const std::string& context) {
    char buffer[256];
    // The GNU variant, which returns a pointer that may not point into buffer, so the returned
    // text is used.
    const char* text = strerror_r(errnoValue, buffer, sizeof buffer);
    return context.empty() ? std::string(text) : context + ": " + text;
}
}  // namespace

SystemError::SystemError(int errnoValue, const std::string& context)
    : Error("PavluneShared.SystemError", systemText(errnoValue, context), "NSPOSIXErrorDomain",
            errnoValue) {}

}  // namespace pavlune
