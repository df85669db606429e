#pragma once
// The job endpoint: the last handler of every job route. One call runs the job once and writes
// the reply: 200 with the job output when every line succeeded, 500 when one failed.
#include <string>

#include "http/request.hpp"
#include "config/config.hpp"
#include "job/job_launch.hpp"

namespace jobhook {

// What a job route is bound to at start-up, for the life of the process.
struct JobBinding {
    const Config* config = nullptr;
    std::string name;
    CommandsArray commands;
    JobLaunch launch;  // how its lines start
};

void run_job(const JobBinding& job, Context& context);

}  // namespace jobhook
