#pragma once
// The service's front: for each request whose head has been read, the handler it gets and the
// layers in front of it. A job's route runs its job on a thread of its own behind the layers; a GET
// with a "/" too many or too few gets the trailing-slash redirect, without layers; anything else
// gets the 404 (or the CORS layer's answer to a preflight) behind the layers.
#include <vector>

#include "front/route_table.hpp"
#include "http/handling.hpp"

namespace jobhook {

struct Front {
    CurrentRoutes routes;       // the job routes in force; a reload replaces them
    std::vector<Layer> layers;  // the access logger, the recovery layer and the CORS layer
    bool debug = false;         // write the debug lines of the redirect and of a failed 404 write

    Handling handle(Request& request) const;
};

// The reply to a request that no route takes.
void not_found(Context& context);

}  // namespace jobhook
