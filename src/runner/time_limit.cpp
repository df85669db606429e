#include "runner/time_limit.hpp"

#include <algorithm>
#include <csignal>

namespace jobhook {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// After SIGKILL, how long the streams are still read: only a process that left the group can hold
// them open that long, and the run does not wait for it.
constexpr milliseconds kAfterKill{1000};
// When nothing can wake the wait, the group is looked at again after these pauses, each twice the
// one before: its other processes once the child has ended and the streams are closed, and a child
// whose end the system cannot signal.
constexpr milliseconds kFirstLook{50};
constexpr milliseconds kLongestLook{1000};

enum class Phase { running, terminating, killed };

int poll_timeout(Clock::duration wait) {
    // Rounded up, so that a wake-up never comes before the moment it waits for.
    auto rounded = std::chrono::ceil<milliseconds>(std::max(wait, Clock::duration::zero()));
    return static_cast<int>(std::min<milliseconds::rep>(rounded.count(), 1'000'000));
}

}  // namespace

Clock::time_point deadline_after(Clock::time_point now, std::chrono::nanoseconds length) {
    const Clock::duration step = std::chrono::duration_cast<Clock::duration>(length);
    if (step <= Clock::duration::zero()) return now;
    if (step > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + step;
}

bool drain_within_limit(ChildProcess& child, OutputDrain& drain, Clock::time_point deadline,
                        const std::atomic<bool>* cancel) {
    const UniqueFd end_watch = child.end_watch();
    Phase phase = Phase::running;
    Clock::time_point next = deadline;
    milliseconds look_again = kFirstLook;
    while (true) {
        const bool ended = child.reap_if_ended();
        if (drain.finished() && ended) {
            // In time, the child's end and its streams' are the line's end. A stopped line ends
            // when nothing of its group is left, or once SIGKILL has gone out.
            if (phase != Phase::terminating || !child.group_running()) break;
        }
        const Clock::time_point now = Clock::now();
        if (phase == Phase::running && cancel && cancel->load()) next = now;
        if (now >= next) {
            if (phase == Phase::killed) break;  // a process outside the group holds the streams
            phase = phase == Phase::running ? Phase::terminating : Phase::killed;
            child.signal_group(phase == Phase::terminating ? SIGTERM : SIGKILL);
            if (phase == Phase::killed) child.signal_child(SIGKILL);
            next = now + (phase == Phase::terminating ? Clock::duration(kStopGrace) : Clock::duration(kAfterKill));
            continue;
        }
        Clock::duration wait = next - now;
        const bool blind = drain.finished() && (ended || end_watch.get() < 0);
        if (blind) {
            wait = std::min<Clock::duration>(wait, look_again);
            look_again = std::min(look_again * 2, kLongestLook);
        }
        if (phase == Phase::running && cancel) wait = std::min<Clock::duration>(wait, kCancelLook);
        drain.step(poll_timeout(wait), ended ? -1 : end_watch.get());
    }
    if (phase == Phase::running) return false;
    if (!child.reap_if_ended()) child.reap_in_background();
    return true;
}

std::string time_limit_note(const std::string& limit_text) {
    return "killed: the job ran past its time limit of " + limit_text;
}

}  // namespace jobhook
