#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace quadspray::test {

struct RunOptions {
    mode_t umask = 022;
    std::vector<std::string> environment; // NAME=value entries added to ours
    // Bounds on the child, so that a fault which writes without end or loops shows as a failed
    // test instead of a full disk or a hung run. A file past the size limit kills the child.
    unsigned long long file_size_limit = 32ull << 20;
    unsigned cpu_seconds = 0; // 0: no limit
    // Of time on the clock, for a fault that blocks rather than spins: SIGALRM ends the child.
    unsigned wall_seconds = 0; // 0: no limit
    // Of standard input, output and error, the ones the child starts without.
    std::vector<int> closed;
    // A library for the loader to preload into the program, whatever its path holds: it goes
    // by a descriptor, since LD_PRELOAD splits a path at spaces and colons.
    std::string preload;
    // quadspray only: run it with the write shim preloaded, injecting these faults (see
    // write_shim.cpp; "" for none), and log its write calls into RunResult::writes.
    std::optional<std::string> write_shim;
};

// One write(2) the program made to a file, as the shim logged it.
struct WriteCall {
    long size;
    long result;
};

struct RunResult {
    // -1 unless the program ran and exited normally; a signal, or a child that never reached
    // the program, fails the test.
    int exit_status = -1;
    std::string out; // each of the two keeps at most kMaxCaptured bytes
    std::string err;
    std::vector<WriteCall> writes; // with RunOptions::write_shim only
};

constexpr std::size_t kMaxCaptured = 1 << 20;

// Runs `program` in `directory` with exactly `args` after the program name, as from a shell.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const RunOptions& options = RunOptions());

// The built quadspray: the one way the tests run it.
RunResult run_quadspray(const std::vector<std::string>& args, const std::string& directory,
                        const RunOptions& options = RunOptions());

} // namespace quadspray::test
