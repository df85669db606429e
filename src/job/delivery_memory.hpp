#pragma once
// The deliveries proved by a Standard Webhooks signature lately, per job, so that a sender's retry
// or a replayed capture of one runs nothing a second time. Shared by every reload of the service.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runs/run_record.hpp"

namespace jobhook {

class DeliveryMemory {
public:
    // Beyond this many deliveries remembered at once, the one whose time runs out first is let
    // go: the memory stays small whoever sends, and filling it takes a sender that knows the secret.
    static constexpr std::size_t kMaxDeliveries = 65536;

    static DeliveryMemory& shared();

    struct Earlier {
        std::optional<RunId> run;  // the run it got, once known
    };

    // Notes the delivery `id` to `job`, signed at `timestamp` and proved at `now` (seconds since the
    // epoch), and gives none; or gives what was noted of it when it was proved before. A delivery
    // is remembered until both times are kSignatureTimeWindow old: by then its signature's time no
    // longer passes.
    std::optional<Earlier> remember(std::string_view job, std::string_view id, std::int64_t timestamp,
                                    std::int64_t now);

    // The run a remembered delivery got.
    void note_run(std::string_view job, std::string_view id, RunId run);

    std::size_t size() const;

private:
    struct Entry {
        std::optional<RunId> run;
        std::multimap<std::int64_t, std::string>::iterator expiry;
    };
    void forget_until(std::int64_t now);
    void forget(std::unordered_map<std::string, Entry>::iterator entry);

    mutable std::mutex lock_;
    // By the SHA-256 of the job's name and the id: a long id costs no more than a short one.
    std::unordered_map<std::string, Entry> entries_;
    std::multimap<std::int64_t, std::string> by_time_;
};

}  // namespace jobhook
