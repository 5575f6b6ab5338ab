#include "HTTPSessionFailure.h"

#include <system_error>

#include "HTTPError.h"
#include "IPPDecodingError.h"

namespace pavlune {

HTTPSessionFailure HTTPSessionFailure::from(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HTTPError& error) {
        switch (error.kind()) {
        case HTTPError::Kind::connectionClosed:
            return {.logged = false, .description = error.what(), .status = 0};
        case HTTPError::Kind::malformed:
            return {.logged = true, .description = error.what(), .status = 400};
        case HTTPError::Kind::io:
            return {.logged = true, .description = error.what(), .status = 500};
        }
        return {.logged = true, .description = error.what(), .status = 500};
    } catch (const IPPDecodingError& error) {
        return {.logged = true, .description = error.what(), .status = 400};
    } catch (const std::system_error& error) {
        // Socket failures leave nothing to answer on; the connection says so, not the status.
        return {.logged = true, .description = error.what(), .status = 500};
    } catch (const std::exception& error) {
        return {.logged = true, .description = error.what(), .status = 500};
    } catch (...) {
        return {.logged = true, .description = "unknown error", .status = 500};
    }
}

}  // namespace pavlune
