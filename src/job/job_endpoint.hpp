#pragma once
// The job endpoint: the last handler of every job route. One call runs the job once and writes
// the reply: 200 with the job output when every line succeeded, 500 when one failed.
#include <optional>
#include <string>

#include "http/request.hpp"
#include "config/config.hpp"
#include "job/job_launch.hpp"
#include "runs/run_record.hpp"

namespace jobhook {

// What a job route is bound to at start-up, for the life of the process.
struct JobBinding {
    const Config* config = nullptr;
    std::string name;
    CommandsArray commands;
    JobLaunch launch;  // how its lines start
};

void run_job(const JobBinding& job, Context& context);

// Runs the job again with the request facts of run `of`, for an operator at `client`: the run takes
// its turn as a request's would, without the job's filters. Returns once the new run has its id
// (none when it got none: not kept, or refused by a stop), and the run goes on.
std::optional<RunId> run_again(const JobBinding& job, const RunRequestFacts& facts, RunId of, const std::string& client,
                               Context& context);

}  // namespace jobhook
