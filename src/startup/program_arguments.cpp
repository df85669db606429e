/*
 * Turns the argument vector into an `Invocation` without opening a file or printing anything. The
 * first argument picks the action, and one that matches no option is taken as the path of the
 * configuration to serve. A missing operand comes back as an action of its own, so reporting it is
 * left to the caller. The usage text is kept beside the parsing and has to be changed along with
 * it.
 */
#include "startup/program_arguments.hpp"

namespace jobhook {

Invocation parse_arguments(int argc, const char* const* argv) {
    if (argc < 2) return {Action::missing_config, {}};
    std::string_view first = argv[1];
    if (first == "--help" && argc == 2) return {Action::help, {}};
    if (first == "--version" && argc == 2) return {Action::version, {}};
    if (first == "--check") {
        if (argc < 3) return {Action::missing_config, {}};
        return {Action::check, argv[2]};
    }
    if (first == "--runs") {
        if (argc < 3) return {Action::missing_config, {}};
        Invocation runs{Action::runs, argv[2]};
        // Without a fourth argument `job` stays empty, which means the runs of every job rather
        // than of a job with an empty name.
        if (argc > 3) runs.job = argv[3];
        return runs;
    }
    if (first == "--report" || first == "--cancel" || first == "--again") {
        if (argc < 3) return {Action::missing_config, {}};
        // The path is checked before the ID: `--report` alone gives `missing_config`, while
        // `--report c.yaml` gives `missing_run_id` with the path still filled in.
        if (argc < 4) return {Action::missing_run_id, argv[2]};
        const Action action = first == "--report" ? Action::report : first == "--cancel" ? Action::cancel : Action::again;
        Invocation report{action, argv[2]};
        report.run_id = argv[3];
        // The program, action, path, ID, `--url` and its value make six arguments, so `argc > 5`
        // must hold before `argv[5]` is read. Left unset, `url` makes the command take the address
        // from the configuration's `listen`.
        if (action != Action::report && argc > 5 && std::string_view(argv[4]) == "--url") report.url = argv[5];
        return report;
    }
    return {Action::serve, std::string(first)};
}

// The view refers to a string literal, so it stays valid for the whole run. The 20 in the text is
// written by hand, whereas the listing takes its length from `kRunsListed`; change both together.
std::string_view usage_text() {
    return "Usage: jobhook CONFIG.yaml\n"
           "       jobhook --check CONFIG.yaml\n"
           "       jobhook --runs CONFIG.yaml [JOB]\n"
           "       jobhook --report CONFIG.yaml ID\n"
           "       jobhook --cancel CONFIG.yaml ID [--url URL]\n"
           "       jobhook --again CONFIG.yaml ID [--url URL]\n"
           "       jobhook --help | --version\n"
           "\n"
           "Serves one HTTP GET route per job of CONFIG.yaml: GET /<job> runs the job's command\n"
           "lines one after another, without a shell, stops at the first that fails, and answers\n"
           "with their report (200 when all succeeded, 500 when one failed).\n"
           "\n"
           "  --check CONFIG.yaml  read and decode the configuration and register the routes,\n"
           "                       then print each job's route and number of command lines\n"
           "                       (exit status 0) or the error (exit status 1); opens no port\n"
           "  --runs CONFIG.yaml [JOB]\n"
           "                       list the newest 20 runs kept in runs.database (of JOB only,\n"
           "                       when named), newest first\n"
           "  --report CONFIG.yaml ID\n"
           "                       print the report of run ID as it was replied, or as far as\n"
           "                       it has come\n"
           "  --cancel CONFIG.yaml ID [--url URL]\n"
           "                       ask the running service to cancel run ID, with\n"
           "                       runs.operator_token; URL (http://host:port) reaches the\n"
           "                       service where its listen address does not\n"
           "  --again CONFIG.yaml ID [--url URL]\n"
           "                       the same, to run run ID's job again with its request\n"
           "  --help               print this text\n"
           "  --version            print the version\n"
           "\n"
           "Environment: JOBHOOK_MODE (debug, release or test; unset means debug), PATH for the\n"
           "programs of command lines, TERM for colours, HTTPS_PROXY and NO_PROXY for the Bot API.\n";
}

}  // namespace jobhook
