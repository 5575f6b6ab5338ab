#include "HTTPSessionFailure.h"

#include "HTTPError.h"
#include "IPPDecodingError.h"
#include "RequestBufferBudget.h"

namespace pavlune {

HTTPSessionFailure HTTPSessionFailure::from(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPError& error) {
        switch (error.kind()) {
        case HTTPError::Kind::connectionClosed:
            return {.logged = false, .description = error.what(), .status = 0, .headers = {}};
        case HTTPError::Kind::malformed:
            return {.logged = true, .description = error.what(), .status = 400, .headers = {}};
        case HTTPError::Kind::io:
            return {.logged = true, .description = error.what(), .status = 500, .headers = {}};
        }
        return {.logged = true, .description = error.what(), .status = 500, .headers = {}};
    } catch (const IPPDecodingError& error) {
        return {.logged = true, .description = error.what(), .status = 400, .headers = {}};
    } catch (const RequestBufferBudget::Exhausted& error) {
        // Others hold the memory for now: the client is told to come back, not that its request
        // was wrong.
        return {.logged = true,
                .description = error.what(),
                .status = 503,
                .headers = {{"Retry-After", "10"}}};
    } catch (const std::exception& error) {
        return {.logged = true, .description = error.what(), .status = 500, .headers = {}};
    } catch (...) {
        return {.logged = true, .description = "unknown error", .status = 500, .headers = {}};
    }
}

std::string HTTPSessionFailure::reason() const {
    switch (status) {
    case 400:
        return "Bad Request";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

}  // namespace pavlune
