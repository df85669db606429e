#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/query.hpp"

namespace jobhook {
namespace {

struct QueryCase {
    const char* query;
    std::optional<std::string> value;
};

TEST(PayloadQuery, TakesTheFirstWellFormedPayloadPair) {
    const QueryCase cases[] = {
        {"", std::nullopt},
        {"payload", std::nullopt},                      // no "=": empty value, counts as absent
        {"payload=", std::nullopt},
        {"other=1", std::nullopt},
        {"payload={}", "{}"},
        {"a=1&payload=x&b=2", "x"},
        {"&&payload=x&&", "x"},                         // empty pairs are skipped
        {"payload=first&payload=second", "first"},
        {"payload=a;b&payload=second", "second"},       // a pair with ";" is skipped
        {"x=1;payload=a&payload=b", "b"},
        {"payload=%zz&payload=good", "good"},           // a malformed escape skips the pair
        {"payload=%4&payload=good", "good"},
        {"payload=a%", std::nullopt},                   // an escape cut off at the end
        {"payload=%g1&payload=%1g", std::nullopt},
        {"payload=%2b%2B%4a%4A", "++JJ"},               // hex digits in either case
        {"payload=%00%ff", std::string("\0\xff", 2)},    // any byte may be escaped
        {"pay%6Coad=named", "named"},                   // the name is decoded too
        {"pay%zzload=x&payload=y", "y"},
        {"Payload=x", std::nullopt},                    // the name is matched with its letter case
        {"payload+=x", std::nullopt},                   // "+" decodes to a space in the name
        {"payload=a+b%2Bc", "a b+c"},
        {"payload=x=y", "x=y"},                         // cut at the first "=" only
        {"payload=%7B%22a%22%3A1%7D", "{\"a\":1}"},
        {"payload=&payload=x", std::nullopt},           // the first pair wins even when empty
        {"other=%zz&payload=x", "x"},                   // other pairs do not matter
        {"payload=\xff", "\xff"},                       // bytes pass through undecoded
    };
    for (const auto& c : cases)
        EXPECT_EQ(payload_value_from_query(c.query), c.value) << "query: " << c.query;
}

}  // namespace
}  // namespace jobhook
