#include "platform/process.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace veldra::platform {

std::vector<std::string> splitCommandLine(const std::string &commandLine) {
    std::vector<std::string> args;
    std::string cur;
    bool inArg = false, inQuotes = false;
    const std::size_t n = commandLine.size();
    for (std::size_t i = 0; i < n;) {
        char c = commandLine[i];
        if (c == '\\') {
            std::size_t count = 0;
            while (i < n && commandLine[i] == '\\') {
                ++count;
                ++i;
            }
            inArg = true;
            if (i < n && commandLine[i] == '"') {
                cur.append(count / 2, '\\');
                if (count % 2) {
                    cur += '"';
                    ++i;
                }
                // an even count leaves the quote to act below
            } else {
                cur.append(count, '\\');
            }
            continue;
        }
        if (c == '"') {
            inArg = true;
            // "" inside quotes is a literal quote, as the Windows run time reads it
            if (inQuotes && i + 1 < n && commandLine[i + 1] == '"') {
                cur += '"';
                i += 2;
                continue;
            }
            inQuotes = !inQuotes;
            ++i;
            continue;
        }
        if ((c == ' ' || c == '\t') && !inQuotes) {
            if (inArg) {
                args.push_back(std::move(cur));
                cur.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        cur += c;
        inArg = true;
        ++i;
    }
    if (inArg)
        args.push_back(std::move(cur));
    return args;
}

namespace {

struct CArgs {
    std::vector<char *> ptrs;
    explicit CArgs(const std::vector<std::string> &argv) {
        for (const auto &a : argv)
            ptrs.push_back(const_cast<char *>(a.c_str()));
        ptrs.push_back(nullptr);
    }
};

// posix_spawn reports a program that cannot be executed as an error of the call itself
// (glibc), so "cannot be started" never needs a child to tell us.
// `detach`: the program outlives us in a session of its own, its standard streams on
// /dev/null, so that neither a closed pipe nor a hung-up terminal of ours can kill it.
pid_t spawn(const std::vector<std::string> &argv, const std::string &folder, int stdoutFd,
            bool detach = false, char *const *envp = nullptr, bool ownGroup = false) {
    if (argv.empty() || argv[0].empty())
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&fa, stdoutFd, STDOUT_FILENO);
    if (detach) {
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Qt or a test may ignore or block signals; a started program gets the defaults.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detach)
        flags |= POSIX_SPAWN_SETSID;
    if (ownGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    CArgs args(argv);
    pid_t pid = -1;
    int rc =
        posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.ptrs.data(), envp ? envp : environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int waitExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}   // namespace

int runAndWait(const std::vector<std::string> &argv, const std::string &folder) {
    pid_t pid = spawn(argv, folder, -1);
    return pid < 0 ? -1 : waitExit(pid);
}

int runAndWait(const std::string &commandLine) { return runAndWait(splitCommandLine(commandLine)); }

namespace {

// The program file that execvp would start: argv[0] itself when it holds a "/", else the
// first executable of that name in PATH.
std::string programPath(const std::string &name) {
    if (name.find('/') != std::string::npos)
        return name;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (std::size_t b = 0; b <= dirs.size();) {
        std::size_t e = dirs.find(':', b);
        if (e == std::string::npos)
            e = dirs.size();
        const std::string dir = e > b ? dirs.substr(b, e - b) : ".";
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        b = e + 1;
    }
    return {};
}

// Starts the program in a process group of its own, tied to the calling thread: the program
// is sent SIGTERM when that thread ends, a kill of the whole process included. posix_spawn
// has no step between fork and exec where the child could ask for that, so the start is
// made by hand; after the fork the child makes only async-signal-safe calls.
pid_t spawnTied(const std::vector<std::string> &argv, char *const *envp) {
    if (argv.empty() || argv[0].empty())
        return -1;
    const std::string program = programPath(argv[0]);
    if (program.empty())
        return -1;
    CArgs args(argv);
    // The child tells an exec that failed through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return -1;
    sigset_t none;
    sigemptyset(&none);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        ::setpgid(0, 0);
        // Qt or a test may ignore or block signals; the program gets the defaults.
        ::sigaction(SIGPIPE, &byDefault, nullptr);
        ::sigaction(SIGCHLD, &byDefault, nullptr);
        ::sigaction(SIGTERM, &byDefault, nullptr);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // The signal is asked for only now: when the parent died before, nobody sends it.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
            ::_exit(127);
        ::execve(program.c_str(), args.ptrs.data(), envp);
        const int error = errno;
        [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return -1;
    }
    // Both sides set the group, so a kill of the group right after the start cannot miss.
    ::setpgid(pid, pid);
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {}
    ::close(report[0]);
    if (n > 0) {
        waitExit(pid);
        return -1;
    }
    return pid;
}

}   // namespace

int runWithDeadline(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv,
                    int timeoutMs) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto &x : extraEnv)
            replaced = replaced || x.rfind(name, 0) == 0 || x + "=" == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto &x : extraEnv)
        if (x.find('=') != std::string::npos)
            env.push_back(x);
    CArgs envp(env);
    pid_t pid = spawnTied(argv, envp.ptrs.data());
    if (pid < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            // Whatever the program left running in its group goes with it.
            ::kill(-pid, SIGKILL);
            if (WIFEXITED(status))
                return WEXITSTATUS(status);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
        }
        if (r < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            waitExit(pid);
            return -2;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int runAndCapture(const std::vector<std::string> &argv, std::string &output) {
    output.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = spawn(argv, {}, fds[1]);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    char buf[4096];
    for (;;) {
        ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        output.append(buf, std::size_t(r));
    }
    ::close(fds[0]);
    return waitExit(pid);
}

bool startDetached(const std::vector<std::string> &argv, const std::string &folder) {
    pid_t pid = spawn(argv, folder, -1, true);
    if (pid < 0)
        return false;
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return true;
}

int startAndWatch(const std::vector<std::string> &argv, int waitMs) {
    pid_t pid = spawn(argv, {}, -1, true);
    if (pid < 0)
        return -1;
    for (int waited = 0;; waited += 20) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (r < 0 && errno != EINTR)
            return -1;
        if (waited >= waitMs)
            break;
        ::usleep(20000);
    }
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return kStillRunning;
}

bool isProgramFile(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0)
        return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char head[4] = {};
    ssize_t n = ::read(fd, head, sizeof head);
    ::close(fd);
    if (n >= 4 && std::memcmp(head,
                              "\x7f"
                              "ELF",
                              4) == 0)
        return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

}   // namespace veldra::platform
