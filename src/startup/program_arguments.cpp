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
    return {Action::serve, std::string(first)};
}

std::string_view usage_text() {
    return "Usage: jobhook CONFIG.yaml\n"
           "       jobhook --check CONFIG.yaml\n"
           "       jobhook --help | --version\n"
           "\n"
           "Serves one HTTP GET route per job of CONFIG.yaml: GET /<job> runs the job's command\n"
           "lines one after another, without a shell, stops at the first that fails, and answers\n"
           "with their report (200 when all succeeded, 500 when one failed).\n"
           "\n"
           "  --check CONFIG.yaml  read and decode the configuration and register the routes,\n"
           "                       then print each job's route and number of command lines\n"
           "                       (exit status 0) or the error (exit status 1); opens no port\n"
           "  --help               print this text\n"
           "  --version            print the version\n"
           "\n"
           "Environment: JOBHOOK_MODE (debug, release or test; unset means debug), PATH for the\n"
           "programs of command lines, TERM for colours, HTTPS_PROXY and NO_PROXY for the Bot API.\n";
}

}  // namespace jobhook
