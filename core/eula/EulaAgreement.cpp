/*
 * Reads an acceptance record from its JSON body; an empty object gives a record with neither
 * version nor time.
 */
#include "eula/EulaAgreement.h"

#include "Json.h"

namespace pavlune {

EulaAgreement EulaAgreement::fromJson(std::string_view body) {
    const Json object = json::parse(body, json::TopLevel::object);
    return EulaAgreement{
        .version = json::optionalNumber(object, "version"),
        .agreedAt = json::optionalInteger<std::int64_t>(object, "agreedAt"),
    };
}

}  // namespace pavlune
