#pragma once
// The job routes the server dispatches to. A reload of the configuration puts a new table in place;
// a request keeps the table it was routed by until it has ended.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/chain.hpp"
#include "front/router.hpp"
#include "text/address_range.hpp"

namespace jobhook {

// The last handlers of the pages under /runs.
struct RunPageHandlers {
    Handler pages;    // those that read the runs database, on a thread of their own
    Handler metrics;  // /runs/metrics, inline
    Handler actions;  // POST /runs/42/cancel and /runs/42/again, on a thread of their own; may be empty
};

struct RouteTable {
    Router router;                   // GET routes; a match gives an index into `endpoints`
    std::vector<Handler> endpoints;  // the last handler of each route's chain
    // Served when `runs.token` is set; they come before the job routes.
    std::optional<RunPageHandlers> run_pages;
    // Peers whose X-Forwarded-For or Forwarded header names the client (see forwarded_client).
    AddressList trusted_proxies;

    void reserve(std::size_t routes);

    // Adds a GET route. Fails with the router's message.
    std::expected<void, std::string> add(std::string_view route_path, Handler endpoint);
};

// The table in force: read by the connections for each request head, replaced by a reload.
class CurrentRoutes {
public:
    CurrentRoutes();
    CurrentRoutes(const CurrentRoutes& other) : table_(other.get()) {}
    CurrentRoutes& operator=(const CurrentRoutes& other);

    std::shared_ptr<const RouteTable> get() const;
    void replace(std::shared_ptr<const RouteTable> table);

private:
    mutable std::mutex lock_;
    std::shared_ptr<const RouteTable> table_;
};

}  // namespace jobhook
