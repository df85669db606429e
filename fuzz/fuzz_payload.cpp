// The push-payload readers: the input is read both as a request's raw query, whose `payload` value
// is then read as JSON, and as the JSON text itself, by the strict reader and by the lenient
// readers of the other git servers' shapes. Whatever the bytes, a payload or a reason, never a
// crash; a payload read holds only valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/query.hpp"
#include "payload/lenient_reader.hpp"
#include "payload/payload_reader.hpp"
#include "valid_utf8.hpp"

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void check_payload(const std::expected<jobhook::PushPayload, std::string>& payload) {
    if (!payload) {
        check(!payload.error().empty());
        return;
    }
    for (const std::string* text : {&payload->commit_list, &payload->secret, &payload->ref, &payload->before,
                                    &payload->after, &payload->repository, &payload->pusher})
        check(jobhook::fuzz::is_valid_utf8(*text));
}

void read_json(std::string json) {
    check_payload(jobhook::read_lenient_payload(json, jobhook::PayloadShape::github));
    check_payload(jobhook::read_lenient_payload(json, jobhook::PayloadShape::gitlab));
    check_payload(jobhook::read_push_payload(std::move(json)));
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
