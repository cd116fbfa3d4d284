#include "tests/support/run_binary.hpp"

#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quadspray::test {

namespace {

[[noreturn]] void fail_child(const std::string& what) {
    const std::string line = what + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // The status says it all.
    }
    ::_exit(kCannotStart);
}

bool drop_to_nobody() {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) {
        return false;
    }
    return ::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 &&
           ::setuid(nobody->pw_uid) == 0;
}

// Whether `path` starts with "#!", so that the kernel runs it through an interpreter.
bool is_script(const std::string& path) {
    char start[2] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool script =
        fd >= 0 && ::read(fd, start, sizeof start) == 2 && start[0] == '#' && start[1] == '!';
    if (fd >= 0) {
        ::close(fd);
    }
    return script;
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

std::vector<std::string> environment_with(const std::vector<std::string>& entries) {
    std::vector<std::string> merged = entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name(*entry, std::strcspn(*entry, "="));
        const bool replaced =
            std::any_of(entries.begin(), entries.end(), [&](const std::string& extra) {
                return extra.rfind(name, 0) == 0 && extra.size() > name.size() &&
                       extra[name.size()] == '=';
            });
        if (!replaced) {
            merged.emplace_back(*entry);
        }
    }
    return merged;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& directory, const RunOptions& options) {
    std::vector<std::string> env_strings = environment_with(options.environment);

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
    RunResult result;
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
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
            fail_child("cannot set the child's limits");
        }
        ::alarm(options.wall_seconds); // kept across exec
        // Opened while still privileged: the checkout may sit under a directory that nobody
        // cannot enter, such as /root, and the program must run all the same. A script's
        // interpreter reads it through /dev/fd after the exec, so for a script the descriptor
        // stays open; a binary keeps none of ours.
        int program_fd = -1;
        if (options.as_nobody) {
            program_fd = ::open(program.c_str(), O_PATH | (is_script(program) ? 0 : O_CLOEXEC));
            if (program_fd < 0 || !drop_to_nobody()) {
                fail_child("cannot drop to nobody");
            }
        }
        if (::chdir(directory.c_str()) != 0) {
            fail_child("cannot enter the run directory");
        }
        if (program_fd >= 0) {
            ::fexecve(program_fd, argv.data(), envp.data());
        } else {
            ::execve(program.c_str(), argv.data(), envp.data());
        }
        fail_child("cannot execute the program");
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (pid < 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        ADD_FAILURE() << "fork failed";
        return result;
    }
    drain(out_pipe[0], err_pipe[0], result.out, result.err);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) {
        result.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // SIGXFSZ and SIGXCPU are the limits above: the program wrote or ran far too long.
        ADD_FAILURE() << program << " was killed by signal " << WTERMSIG(status) << " ("
                      << ::strsignal(WTERMSIG(status)) << ")";
    }
    return result;
}

std::string find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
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
    shimmed.environment.insert(shimmed.environment.end(),
                               {std::string("LD_PRELOAD=") + WRITE_SHIM, "WRITE_SHIM_LOG=" + log,
                                "WRITE_SHIM_FAULT=" + *options.write_shim,
                                // Lets a sanitizer runtime sit behind the shim.
                                "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"});
    RunResult result = run_program(QUADSPRAY_BINARY, args, directory, shimmed);
    std::istringstream calls(file_exists(log) ? read_file(log) : "");
    for (WriteCall call{}; calls >> call.size >> call.result;) {
        result.writes.push_back(call);
    }
    return result;
}

} // namespace quadspray::test
