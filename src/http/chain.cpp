/*
 * Runs the layers by recursion, each call peeling off the first, until the endpoint is reached.
 */
#include "http/chain.hpp"

namespace jobhook {

void run_chain(std::span<const Layer> layers, const Handler& endpoint, Context& context) {
    if (layers.empty()) {
        endpoint(context);
        return;
    }
    // Refers to this call's locals, so a layer must not keep it after returning.
    Handler next = [&](Context& inner) { run_chain(layers.subspan(1), endpoint, inner); };
    layers.front()(context, next);
}

}  // namespace jobhook
