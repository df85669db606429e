/*
 * Turns a run state into the word stored in the runs table; SQL in the run store spells some of
 * these words out itself, so both must match.
 */
#include "runs/run_record.hpp"

namespace jobhook {

std::string_view state_name(RunState state) {
    switch (state) {
        case RunState::waiting: return "waiting";
        case RunState::running: return "running";
        case RunState::ok: return "ok";
        case RunState::failed: return "failed";
        case RunState::interrupted: return "interrupted";
        case RunState::refused: return "refused";
        case RunState::cancelled: return "cancelled";
    }
    return "unknown";
}

}  // namespace jobhook
