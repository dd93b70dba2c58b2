/*
 * Probes whether a TCP server answers on Linux. canConnect checks its arguments and fixes one
 * deadline, resolves the name on a detached thread through the replaceable lookup, then tries each
 * resolved address with a non-blocking connect bounded by the time left. The caller and the lookup
 * thread share a Lookup record under its mutex: if the caller is still waiting, it takes the list
 * and canConnect frees it, and if the caller has given up, the thread frees it. setNameLookup may
 * be called at any time, because each lookup copies the function in force when it starts.
 */
#include "platform/netprobe.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace veldra::platform {

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_lookupMutex;
NameLookup g_lookup;

// Returns a copy taken under the mutex, so a lookup already running keeps its function even if
// setNameLookup replaces it meanwhile. With nothing set, it wraps the system getaddrinfo.
NameLookup currentLookup() {
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    if (g_lookup)
        return g_lookup;
    return [](const char *h, const char *s, const addrinfo *hints, addrinfo **r) {
        return ::getaddrinfo(h, s, hints, r);
    };
}

// One lookup, shared by the asking thread and the thread that runs it: whoever comes last
// frees the answer.
struct Lookup {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool abandoned = false;
    addrinfo *list = nullptr;
};

// The system's lookup cannot be given a limit: it runs on a thread of its own, and a lookup
// still running at the deadline is abandoned (its thread frees what it finds).
addrinfo *lookUp(const std::string &host, const std::string &service, Clock::time_point deadline) {
    auto state = std::make_shared<Lookup>();
    try {
        // The thread copies host, service and the lookup, and holds the state by shared_ptr,
        // because lookUp may have returned long before the thread ends.
        std::thread([state, host, service, lookup = currentLookup()] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = SOCK_STREAM;
            addrinfo *list = nullptr;
            // A failing lookup may leave list unspecified, so any non-zero result counts as no
            // addresses.
            if (lookup(host.c_str(), service.c_str(), &hints, &list) != 0)
                list = nullptr;
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->abandoned) {
                if (list)
                    ::freeaddrinfo(list);
                return;
            }
            state->list = list;
            state->done = true;
            state->cv.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // A thread that cannot be started counts as a failed lookup.
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate makes the wait end at once if the thread has already published. abandoned is
    // set under the same mutex, so the thread either sees it and frees its list, or has already
    // stored the list for this caller.
    if (!state->cv.wait_until(lock, deadline, [&] { return state->done; })) {
        state->abandoned = true;
        return nullptr;
    }
    return state->list;
}

bool connectOne(const addrinfo *ai, int timeoutMs) {
    const int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0)
        return false;
    // A non-blocking connect either succeeds at once or reports EINPROGRESS; any other errno fails
    // this address.
    bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
    if (!ok && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        int rc;
        // A poll interrupted by a signal is started again.
        while ((rc = ::poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {}
        int err = 0;
        socklen_t len = sizeof err;
        // A refused connection also makes the socket writable, so only rc 1 together with a zero
        // SO_ERROR counts as connected.
        ok = rc == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
    ::close(fd);
    return ok;
}

}   // namespace

void setNameLookup(NameLookup lookup) {
    std::lock_guard<std::mutex> lock(g_lookupMutex);
    g_lookup = std::move(lookup);
}

bool canConnect(const std::string &host, int port, int timeoutMs) {
    if (host.empty() || port < 1 || port > 65535 || timeoutMs <= 0)
        return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    addrinfo *list = lookUp(host, std::to_string(port), deadline);
    bool ok = false;
    // The loop stops at the first address that connects.
    for (const addrinfo *ai = list; ai && !ok; ai = ai->ai_next) {
        // Example: timeoutMs 500 and a lookup that took 300 ms leave the first address at most 200
        // ms. duration_cast truncates, so less than 1 ms left counts as 0 and ends the loop.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        ok = connectOne(ai, static_cast<int>(left));
    }
    // list is null when the lookup failed, found nothing or was abandoned.
    if (list)
        ::freeaddrinfo(list);
    return ok;
}

}   // namespace veldra::platform
