#include "front/route_table.hpp"

#include <utility>

namespace jobhook {

void RouteTable::reserve(std::size_t routes) {
    router.reserve(routes);
    endpoints.reserve(routes);
}

std::expected<void, std::string> RouteTable::add(std::string_view route_path, Handler endpoint) {
    if (auto added = router.add(route_path, endpoints.size()); !added) return added;
    endpoints.push_back(std::move(endpoint));
    return {};
}

CurrentRoutes::CurrentRoutes() : table_(std::make_shared<const RouteTable>()) {}

CurrentRoutes& CurrentRoutes::operator=(const CurrentRoutes& other) {
    if (this != &other) replace(other.get());
    return *this;
}

std::shared_ptr<const RouteTable> CurrentRoutes::get() const {
    std::lock_guard guard(lock_);
    return table_;
}

void CurrentRoutes::replace(std::shared_ptr<const RouteTable> table) {
    // The old table is let go outside the lock: it may be the last hold on a whole configuration.
    std::shared_ptr<const RouteTable> old;
    std::lock_guard guard(lock_);
    old = std::exchange(table_, std::move(table));
}

}  // namespace jobhook
