// Runs a program as its own process for the benchmarks that time the built
// program: its standard output and error go to /dev/null, and the wait
// gives its peak resident memory and CPU time (getrusage of the child).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace benchprogram {

struct Usage {
    long maxRssKib = 0;
    double cpuSeconds = 0;  // user and system
};

inline double seconds(const struct timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The exit code, or -1 when the program could not be run or did not exit.
// setEnv entries ("NAME=value") replace or extend the environment.
inline int run(const std::vector<std::string>& args, const std::vector<std::string>& setEnv, Usage& usage) {
    std::vector<std::string> env(setEnv);
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('=') + 1);
        bool overridden = false;
        for (const std::string& set : setEnv) overridden = overridden || set.rfind(name, 0) == 0;
        if (!overridden) env.push_back(text);
    }
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    for (int fd : {1, 2}) posix_spawn_file_actions_addopen(&quiet, fd, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &quiet, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return -1;
    int status = 0;
    struct rusage used {};
    if (wait4(child, &status, 0, &used) != child) return -1;
    usage.maxRssKib = used.ru_maxrss;
    usage.cpuSeconds = seconds(used.ru_utime) + seconds(used.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace benchprogram
