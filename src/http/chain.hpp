#pragma once
// A request chain: layers in front of a final handler. Each layer runs the rest of the chain inside
// itself by calling `next`, and ends the chain early by not calling it.
#include <functional>
#include <span>

#include "http/request.hpp"

namespace jobhook {

using Handler = std::function<void(Context&)>;
using Layer = std::function<void(Context&, const Handler& next)>;

void run_chain(std::span<const Layer> layers, const Handler& endpoint, Context& context);

}  // namespace jobhook
