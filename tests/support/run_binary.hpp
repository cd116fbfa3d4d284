#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quadspray::test {

struct RunOptions {
    mode_t umask = 022;
    bool as_nobody = false; // drop to the unprivileged user first (needs root; binaries only)
    std::vector<std::string> environment; // NAME=value entries added to ours
};

struct RunResult {
    int exit_status = -1; // -1 unless the process exited normally
    std::string out;
    std::string err;
};

// Status of a child that could not reach the program (chdir, privilege drop or exec failed).
constexpr int kCannotStart = 127;

// Runs `program` in `directory` with exactly `args` after the program name, as from a shell.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const RunOptions& options = RunOptions());

// The full path of `name` on PATH, or "" when it is not there.
std::string find_program(const std::string& name);

// The built quadspray.
RunResult run_quadspray(const std::vector<std::string>& args, const std::string& directory,
                        const RunOptions& options = RunOptions());

} // namespace quadspray::test
