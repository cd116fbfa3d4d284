#pragma once

namespace quadspray {

enum ExitStatus : int {
    kExitSuccess = 0,
    kExitFileError = 1, // mess.an8 could not be created, written or closed
    kExitUsage = 2,     // wrong argument count, or a face count out of range
};

// The whole run of one process: checks the command line, writes mess.an8, says what went wrong.
int run(int argc, const char* const* argv) noexcept;

} // namespace quadspray
