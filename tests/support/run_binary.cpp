#include "tests/support/run_binary.hpp"

#include "tests/support/environment.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quadspray::test {

namespace {

// The preloaded library's descriptor in the child: the lowest free number from here.
constexpr int kPreloadFd = 100;

// The steps of the child before the exec; one that fails is written to the parent through a pipe
// that the exec closes, so that the runner's own failure cannot pass for the program's status.
enum class Step { limits, directory, preload, exec };

struct ChildFailure {
    Step step;
    int error;
};

[[noreturn]] void fail_child(int report_fd, Step step) {
    const ChildFailure failure = {step, errno};
    if (::write(report_fd, &failure, sizeof failure) < 0) {
        // A pipe of our own, with room to spare: nothing to be done if even this fails.
    }
    ::_exit(127);
}

const char* step_failed(Step step) {
    switch (step) {
    case Step::limits:
        return "cannot set the child's limits";
    case Step::directory:
        return "cannot enter the run directory";
    case Step::preload:
        return "cannot preload the library through /proc/self/fd (is /proc mounted?)";
    case Step::exec:
        break;
    }
    return "cannot execute it";
}

// Reads both pipes to their ends together, so neither can fill up and stall the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                const std::size_t room = kMaxCaptured - std::min(kMaxCaptured, sinks[i]->size());
                sinks[i]->append(chunk, std::min(room, static_cast<std::size_t>(got)));
            } else if (got == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

} // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const RunOptions& options) {
    RunResult result;
    // Opened here, at a number far above the program's own, so that it neither takes the number
    // of a standard stream the program starts without nor that of the first file it opens; the
    // child lets it through the exec.
    int preload_fd = -1;
    std::vector<std::string> extra = options.environment;
    if (!options.preload.empty()) {
        const int opened = ::open(options.preload.c_str(), O_RDONLY | O_CLOEXEC);
        preload_fd = opened < 0 ? -1 : ::fcntl(opened, F_DUPFD_CLOEXEC, kPreloadFd);
        if (opened >= 0) {
            ::close(opened);
        }
        if (preload_fd < 0) {
            ADD_FAILURE() << "cannot open " << options.preload
                          << " to preload it: " << std::strerror(errno);
            return result;
        }
        extra.push_back("LD_PRELOAD=/proc/self/fd/" + std::to_string(preload_fd));
        // Lets a sanitizer runtime sit behind the library.
        extra.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1");
    }
    std::vector<std::string> env_strings = environment_with(extra);
    const auto close_preload = [&] {
        if (preload_fd >= 0) {
            ::close(preload_fd);
        }
    };

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env_strings) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    int report_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(report_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        close_preload();
        return result;
    }

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        const int null_fd = ::open("/dev/null", O_RDONLY);
        ::dup2(null_fd, STDIN_FILENO);
        for (const int fd : options.closed) {
            ::close(fd);
        }
        ::umask(options.umask);
        const rlimit file_size = {options.file_size_limit, options.file_size_limit};
        const rlimit cpu = {options.cpu_seconds, options.cpu_seconds + 1};
        if (::setrlimit(RLIMIT_FSIZE, &file_size) != 0 ||
            (options.cpu_seconds != 0 && ::setrlimit(RLIMIT_CPU, &cpu) != 0)) {
            fail_child(report_pipe[1], Step::limits);
        }
        ::alarm(options.wall_seconds); // kept across exec
        if (::chdir(directory.c_str()) != 0) {
            fail_child(report_pipe[1], Step::directory);
        }
        if (preload_fd >= 0 &&
            (::fcntl(preload_fd, F_SETFD, 0) != 0 ||
             ::access(("/proc/self/fd/" + std::to_string(preload_fd)).c_str(), R_OK) != 0)) {
            fail_child(report_pipe[1], Step::preload);
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        fail_child(report_pipe[1], Step::exec);
    }
    close_preload();
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(report_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ::close(report_pipe[0]);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    // Read once the program's output has ended: by then the exec or the child's end has closed
    // the pipe, and a report, far shorter than a pipe holds, did not wait for this.
    ChildFailure failure = {};
    ssize_t got;
    while ((got = ::read(report_pipe[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    ::close(report_pipe[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == sizeof failure) {
        ADD_FAILURE() << "the test runner did not reach " << program << ": "
                      << step_failed(failure.step) << ": " << std::strerror(failure.error);
    } else if (got != 0) {
        ADD_FAILURE() << "the test runner cannot tell whether it reached " << program;
    } else if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // SIGXFSZ and SIGXCPU are the limits above: the program wrote or ran far too long.
        ADD_FAILURE() << program << " was killed by signal " << WTERMSIG(status) << " ("
                      << ::strsignal(WTERMSIG(status)) << ")";
    }
    return result;
}

RunResult run_quadspray(const std::vector<std::string>& args, const std::string& directory,
                        const RunOptions& options) {
    if (!options.write_shim) {
        return run_program(QUADSPRAY_BINARY, args, directory, options);
    }
    // The log goes beside the run, not into its directory, which holds only what the program
    // made there.
    const TempDir log_dir;
    const std::string log = log_dir / "writes.log";
    RunOptions shimmed = options;
    shimmed.preload = WRITE_SHIM;
    shimmed.environment.insert(
        shimmed.environment.end(),
        {"WRITE_SHIM_LOG=" + log, "WRITE_SHIM_FAULT=" + *options.write_shim});
    RunResult result = run_program(QUADSPRAY_BINARY, args, directory, shimmed);
    std::istringstream calls(file_exists(log) ? read_file(log) : "");
    for (WriteCall call{}; calls >> call.size >> call.result;) {
        result.writes.push_back(call);
    }
    return result;
}

} // namespace quadspray::test
