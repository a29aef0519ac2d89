// Runs a tool we did not write (python3-mutagen, ffmpeg, xmllint) from a
// test and takes its standard output.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace command {

struct Result {
    int exitCode = -1;  // -1 when the command could not be started or died
    std::string output;
};

// One argument for /bin/sh, in single quotes.
inline std::string quote(const std::string& argument) {
    std::string out = "'";
    for (char c : argument) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// The command line goes to /bin/sh; its standard error is left alone.
inline Result run(const std::string& commandLine) {
    Result result;
    std::FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace command
