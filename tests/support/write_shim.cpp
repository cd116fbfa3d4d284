// Preloaded into quadspray by the tests. It sees every write(2) the program makes to a file
// (descriptors above standard error), logs each call's size, and can inject the faults a real
// file system produces rarely. The program must write every byte through short writes and
// EINTR, and must stop and say so at the first write or close that really fails.
//
//   WRITE_SHIM_LOG=path      append "size result" for each call
//   WRITE_SHIM_FAULT=words   any of these, separated by spaces:
//     short        each call takes at most 5 bytes
//     eintr=K      K calls in a row fail with EINTR before each call that writes
//     enospc@K     the K-th call (from 1) and every later one fail with ENOSPC
//     zero@K       the K-th call and every later one take nothing and return 0
//     close        closing a file that was written to fails with EIO (the file is closed)

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

WriteFn real_write() {
    static const WriteFn fn = reinterpret_cast<WriteFn>(::dlsym(RTLD_NEXT, "write"));
    return fn;
}

CloseFn real_close() {
    static const CloseFn fn = reinterpret_cast<CloseFn>(::dlsym(RTLD_NEXT, "close"));
    return fn;
}

int log_fd() {
    static const int fd = [] {
        const char* path = std::getenv("WRITE_SHIM_LOG");
        return path == nullptr ? -1 : ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

struct Faults {
    bool short_writes = false;
    unsigned eintr_run = 0;   // interrupted calls before each call that writes
    unsigned enospc_from = 0; // 0: never
    unsigned zero_from = 0;   // 0: never
    bool close_fails = false;
};

const Faults& faults() {
    static const Faults parsed = [] {
        Faults f;
        const char* words = std::getenv("WRITE_SHIM_FAULT");
        for (const char* at = words == nullptr ? "" : words; *at != '\0';) {
            at += std::strspn(at, " ");
            const std::size_t length = std::strcspn(at, " ");
            unsigned value = 0;
            if (length == 5 && std::strncmp(at, "short", 5) == 0) {
                f.short_writes = true;
            } else if (length == 5 && std::strncmp(at, "close", 5) == 0) {
                f.close_fails = true;
            } else if (std::sscanf(at, "eintr=%u", &value) == 1) {
                f.eintr_run = value;
            } else if (std::sscanf(at, "enospc@%u", &value) == 1) {
                f.enospc_from = value;
            } else if (std::sscanf(at, "zero@%u", &value) == 1) {
                f.zero_from = value;
            } else if (length > 0) {
                // A misspelt fault must not pass as a run without faults.
                std::fprintf(stderr, "write_shim: unknown fault '%.*s'\n", static_cast<int>(length),
                             at);
                std::abort();
            }
            at += length;
        }
        return f;
    }();
    return parsed;
}

// Descriptors that have been written to, so only the output file's close can be made to fail.
bool written[1024];

bool is_traced(int fd) {
    return fd > STDERR_FILENO && fd != log_fd();
}

void log_call(size_t size, ssize_t result) {
    if (log_fd() < 0) {
        return;
    }
    char line[64];
    const int length = std::snprintf(line, sizeof line, "%zu %zd\n", size, result);
    if (real_write()(log_fd(), line, static_cast<size_t>(length)) < 0) {
        std::abort();
    }
}

ssize_t faulty_write(int fd, const void* data, size_t size) {
    static unsigned calls = 0;
    static unsigned interrupted = 0; // in the current run of EINTR
    const Faults& f = faults();
    ++calls;
    if (f.enospc_from != 0 && calls >= f.enospc_from) {
        errno = ENOSPC;
        return -1;
    }
    if (f.zero_from != 0 && calls >= f.zero_from) {
        return 0;
    }
    if (interrupted < f.eintr_run) {
        ++interrupted;
        errno = EINTR;
        return -1;
    }
    interrupted = 0;
    return real_write()(fd, data, f.short_writes && size > 5 ? 5 : size);
}

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    if (!is_traced(fd)) {
        return real_write()(fd, data, size);
    }
    if (fd < static_cast<int>(sizeof written)) {
        written[fd] = true;
    }
    const ssize_t result = faulty_write(fd, data, size);
    const int saved = errno;
    log_call(size, result);
    errno = saved;
    return result;
}

extern "C" int close(int fd) {
    const bool was_written = fd >= 0 && fd < static_cast<int>(sizeof written) && written[fd];
    if (was_written) {
        written[fd] = false;
    }
    const int result = real_close()(fd);
    if (result == 0 && was_written && faults().close_fails) {
        errno = EIO;
        return -1;
    }
    return result;
}
