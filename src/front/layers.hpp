#pragma once
// The settings of the HTTP front, fixed at start, and the three layers every chain runs first.
#include <vector>

#include "http/chain.hpp"
#include "front/mode.hpp"

namespace jobhook {

struct FrontSettings {
    Mode mode = Mode::debug;
    bool colour = false;  // colour the access lines
};

// Colours only for a terminal that can show them: standard output is a terminal and TERM is not
// "dumb" (an unset TERM counts as not dumb).
bool colour_wanted(bool stdout_is_tty, const char* term);

// The access logger, the recovery layer and the CORS layer, in this order.
std::vector<Layer> front_layers(const FrontSettings& settings);

}  // namespace jobhook
