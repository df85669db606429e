#pragma once
// The body of a form-encoded POST (application/x-www-form-urlencoded).
#include <string>
#include <string_view>
#include <vector>

namespace jobhook {

struct FormField {
    std::string_view name;
    std::string_view value;
};

// "name=value" for each field, sorted by name, joined by "&". Names and values are percent-encoded:
// a space becomes "+", and every byte but the unreserved characters (letters, digits, "-", ".",
// "_", "~") becomes "%XX" with upper-case hexadecimal digits.
std::string form_encode(std::vector<FormField> fields);

}  // namespace jobhook
