/*
 * Remembers proved deliveries in two linked indexes, a hash map by delivery key and a multimap
 * ordered by expiry. Each map entry keeps its iterator into the multimap, so both change together
 * under one lock. A run noted later is stored only while its delivery is still remembered.
 */
#include "job/delivery_memory.hpp"

#include <openssl/sha.h>

#include <algorithm>

#include "job/standard_signature.hpp"

namespace jobhook {
namespace {

std::string delivery_key(std::string_view job, std::string_view id) {
    std::string named(job);
    // The zero byte keeps the parts apart: job "a" with id "bc" must not hash like job "ab" with
    // id "c".
    named += '\0';
    named += id;
    std::string key(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(named.data()), named.size(),
           reinterpret_cast<unsigned char*>(key.data()));
    return key;
}

}  // namespace

DeliveryMemory& DeliveryMemory::shared() {
    static DeliveryMemory memory;
    return memory;
}

std::optional<DeliveryMemory::Earlier> DeliveryMemory::remember(std::string_view job, std::string_view id,
                                                                std::int64_t timestamp, std::int64_t now) {
    std::string key = delivery_key(job, id);
    std::lock_guard guard(lock_);
    // Expired entries go first, so an id whose time has passed counts as new and frees its place.
    forget_until(now);
    if (auto found = entries_.find(key); found != entries_.end()) return Earlier{found->second.run};
    if (entries_.size() >= kMaxDeliveries) forget(entries_.find(by_time_.begin()->second));
    // Signed at 1000 but proved at 1010, it counts from 1010.
    const std::int64_t until = std::max(timestamp, now) + kSignatureTimeWindow.count();
    auto expiry = by_time_.emplace(until, key);
    entries_.emplace(std::move(key), Entry{std::nullopt, expiry});
    return std::nullopt;
}

void DeliveryMemory::note_run(std::string_view job, std::string_view id, RunId run) {
    const std::string key = delivery_key(job, id);
    std::lock_guard guard(lock_);
    if (auto found = entries_.find(key); found != entries_.end()) found->second.run = run;
}

std::size_t DeliveryMemory::size() const {
    std::lock_guard guard(lock_);
    return entries_.size();
}

void DeliveryMemory::forget_until(std::int64_t now) {
    while (!by_time_.empty() && by_time_.begin()->first < now) forget(entries_.find(by_time_.begin()->second));
}

void DeliveryMemory::forget(std::unordered_map<std::string, Entry>::iterator entry) {
    // The time index goes first: its iterator lives in the entry that the next line destroys.
    by_time_.erase(entry->second.expiry);
    entries_.erase(entry);
}

}  // namespace jobhook
