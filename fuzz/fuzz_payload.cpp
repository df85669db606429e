// The push-payload reader: the input is read both as a request's raw query, whose `payload` value
// is then read as JSON, and as the JSON text itself. Whatever the bytes, a payload or a reason,
// never a crash; a payload read holds only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "payload/payload_reader.hpp"
#include "payload/query.hpp"
#include "valid_utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void read_json(std::string json) {
    auto payload = jobhook::read_push_payload(std::move(json));
    if (!payload) {
        check(!payload.error().empty());
        return;
    }
    check(jobhook::fuzz::is_valid_utf8(payload->commit_list));
    check(jobhook::fuzz::is_valid_utf8(payload->secret));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto value = jobhook::payload_value_from_query(input)) {
        check(!value->empty());
        read_json(std::move(*value));
    }
    read_json(std::string(input));
    return 0;
}
