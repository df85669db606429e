#pragma once
// Start-up up to the open listener: the configuration file read and decoded into the one Config,
// and one GET route per job registered in the server's route table.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "front/route_table.hpp"
#include "job/job_endpoint.hpp"
#include "config/config.hpp"

namespace jobhook {

// Everything one reading of the configuration serves: made by start-up and again by each reload,
// never moved once its routes are registered (they point into it), never changed afterwards.
struct Service {
    Config config;
    std::vector<JobBinding> jobs;  // in the order of their routes
    std::vector<std::string> route_paths;
    RouteTable routes;
};

// Reads the whole file. The error names the operation, the path and the system's reason.
std::expected<std::string, std::string> read_config_file(const char* path);

// Reads and decodes the file into a new service's Config. Fails with the text start-up logs.
std::expected<std::shared_ptr<Service>, std::string> load_service(const char* config_path);

// Registers one GET route per job, calling on_route with each route path as it is added, and the
// pages under /runs when `runs.token` is set. Fails with the router's message, or when a job takes
// a path of those pages.
std::expected<void, std::string> register_routes(Service& service,
                                                 const std::function<void(const std::string&)>& on_route);

// What start-up prints for a registered route path (the debug route line), or nothing.
using RouteLine = std::function<std::string(const std::string& route_path)>;

// register_routes for serving: prints the route line of each route on standard output, all in one
// write, not one per job, and those before a refused route included; then gives the jobs their
// metrics, which --check never builds.
std::expected<void, std::string> register_routes_printing(Service& service, const RouteLine& route_line);

// The service's routes, holding the whole service for as long as a request routed by them runs.
std::shared_ptr<const RouteTable> routes_of(const std::shared_ptr<const Service>& service);

}  // namespace jobhook
