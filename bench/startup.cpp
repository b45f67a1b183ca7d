// Start-up of window programs: from just before the process is spawned to
// the first-frame marker it prints, read against the same monotonic clock.
// The programs take turns, so drift hits all of them alike.
//
//   startup RUNS NAME=PROGRAM [NAME=PROGRAM...]
//
// Prints, per program, start-up in ms and resident memory at the marker in
// MiB; per program after the first, the per-run ratios to the first.

#include "Stats.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Sample
{
    double ms = 0;
    double rssMiB = 0;
};

Sample runOnce(const std::string &program)
{
    int out[2];
    if (pipe(out) != 0)
        std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "startup: cannot start %s\n", program.c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);

    std::string text;
    char buf[4096];
    for (ssize_t got; (got = read(out[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    const std::size_t at = text.find("ORNIKA_BENCH first-frame ns=");
    if (at == std::string::npos) {
        std::fprintf(stderr, "startup: %s printed no first-frame marker\n", program.c_str());
        std::exit(1);
    }
    const char *p = text.c_str() + at + std::strlen("ORNIKA_BENCH first-frame ns=");
    char *end = nullptr;
    const long long ns = std::strtoll(p, &end, 10);
    const char *rss = std::strstr(end, "rss_kib=");
    const long long startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
    return {static_cast<double>(ns - startNs) / 1e6, rss ? std::atof(rss + 8) / 1024.0 : 0};
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup RUNS NAME=PROGRAM...\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    std::vector<std::string> names, programs;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::size_t eq = arg.find('=');
        names.push_back(arg.substr(0, eq));
        programs.push_back(arg.substr(eq + 1));
    }
    setenv("ORNIKA_BENCH_QUIT_AFTER_FRAME", "1", 1);

    // Warm-up: the files the programs map are in the page cache after this.
    for (const std::string &program : programs)
        runOnce(program);

    std::vector<std::vector<double>> ms(programs.size()), rss(programs.size()), ratio(programs.size()),
        rssRatio(programs.size());
    for (int r = 0; r < runs; ++r) {
        std::vector<Sample> round(programs.size());
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Alternate who goes first.
            const std::size_t i = r % 2 == 0 ? k : programs.size() - 1 - k;
            round[i] = runOnce(programs[i]);
        }
        for (std::size_t i = 0; i < programs.size(); ++i) {
            ms[i].push_back(round[i].ms);
            rss[i].push_back(round[i].rssMiB);
            ratio[i].push_back(round[i].ms / round[0].ms);
            rssRatio[i].push_back(round[i].rssMiB / round[0].rssMiB);
        }
    }
    for (std::size_t i = 0; i < programs.size(); ++i) {
        BenchStats::print("startup/" + names[i], "ms", ms[i]);
        BenchStats::print("rss-shown/" + names[i], "MiB", rss[i]);
        if (i > 0) {
            BenchStats::print("startup-ratio/" + names[i], "x", ratio[i]);
            BenchStats::print("rss-shown-ratio/" + names[i], "x", rssRatio[i]);
        }
    }
    return 0;
}
