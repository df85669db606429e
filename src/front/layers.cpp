/*
 * Puts the recovery layer inside the access logger, so a caught failure comes back to the logger
 * as a normal return, and outside CORS.
 */
#include "front/layers.hpp"

#include <string_view>

#include "front/access_log.hpp"
#include "front/cors.hpp"
#include "front/recovery.hpp"

namespace jobhook {

bool colour_wanted(bool stdout_is_tty, const char* term) {
    return stdout_is_tty && std::string_view(term ? term : "") != "dumb";
}

std::vector<Layer> front_layers(const FrontSettings& settings) {
    return {access_logger(settings.colour), recovery_layer(settings.mode), cors_layer};
}

}  // namespace jobhook
