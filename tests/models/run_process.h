// Runs a program with an argument list (no shell) and collects its merged output.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_files.h"

namespace modeltest {

struct ProcessResult {
    int exitCode = -1;  // -1 when it could not start or was killed
    std::string output;
};

inline ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& logPath) {
    ProcessResult r;
    pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    try {
        r.output = readFile(logPath);
    } catch (const std::exception&) {
    }
    return r;
}

}  // namespace modeltest
