#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace pavlune {

// The one base of every failure the system throws. It carries what a log entry's "error:" line
// shows: the qualified type name, a description, a domain and a code, and optionally the
// underlying error that caused it.
class Error : public std::runtime_error {
public:
    Error(std::string typeName, std::string description, std::string domain, std::int64_t code,
          std::shared_ptr<const Error> underlying = nullptr);

    const std::string& typeName() const noexcept { return typeName_; }
    std::string description() const { return what(); }
    const std::string& domain() const noexcept { return domain_; }
    std::int64_t code() const noexcept { return code_; }
    const std::shared_ptr<const Error>& underlying() const noexcept { return underlying_; }

private:
    std::string typeName_;
    std::string domain_;
    std::int64_t code_;
    std::shared_ptr<const Error> underlying_;
};

// A failed system call: domain "NSPOSIXErrorDomain", the errno value as code, strerror as text.
class SystemError : public Error {
public:
    SystemError(int errnoValue, const std::string& context = {});
    int errnoValue() const noexcept { return static_cast<int>(code()); }
};

}  // namespace pavlune
