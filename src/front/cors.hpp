#pragma once
// The CORS layer: every origin is allowed, without credentials. Preflights (OPTIONS with a foreign
// Origin) are answered here with 204; other cross-origin requests get
// "Access-Control-Allow-Origin: *" and go on.
#include "http/chain.hpp"

namespace jobhook {

void cors_layer(Context& context, const Handler& next);

}  // namespace jobhook
