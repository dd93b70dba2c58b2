// The automation layer on C++ UNO: a private office process reached over a pipe, every
// office object driven through an Invocation adapter made inside the office (one round trip
// per call, whatever the object), structures made and filled locally.
#include "platform/office/automation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// The Invocation service is still made through the older single-service factory.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <com/sun/star/beans/XMaterialHolder.hpp>
#include <com/sun/star/bridge/XBridge.hpp>
#include <com/sun/star/bridge/XBridgeFactory.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/connection/XConnection.hpp>
#include <com/sun/star/connection/XConnector.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/lang/XMultiComponentFactory.hpp>
#include <com/sun/star/lang/XSingleServiceFactory.hpp>
#include <com/sun/star/reflection/InvocationTargetException.hpp>
#include <com/sun/star/reflection/XIdlArray.hpp>
#include <com/sun/star/reflection/XIdlClass.hpp>
#include <com/sun/star/reflection/XIdlReflection.hpp>
#include <com/sun/star/script/XInvocation.hpp>
#include <com/sun/star/script/XTypeConverter.hpp>
#include <com/sun/star/uno/Exception.hpp>
#include <com/sun/star/uno/RuntimeException.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ustring.hxx>

// The environment is read here so spawn can pass a modified copy of it to the office.
extern char **environ;

namespace veldra::office {

namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

std::string utf8(const rtl::OUString &s) {
    return rtl::OUStringToOString(s, RTL_TEXTENCODING_UTF8).getStr();
}
// The explicit length carries strings with embedded NUL bytes whole.
rtl::OUString ustr(const std::string &s) {
    return rtl::OStringToOUString(rtl::OString(s.data(), sal_Int32(s.size())),
                                  RTL_TEXTENCODING_UTF8);
}

const rtl::OUString &invocationService() {
    static const rtl::OUString name("com.sun.star.script.Invocation");
    return name;
}

std::mutex g_optionsMutex;
// Function-local so that it can be used from any static initializer.
OfficeOptions &options() {
    // Built on first use. setOfficeOptions and officeOptions reach it only under g_optionsMutex.
    static OfficeOptions o;
    return o;
}

// ---------------------------------------------------------------------------------------
// The local UNO runtime: type library and the few local services (connector, bridge,
// invocation, converter), made once per process.

struct LocalRuntime {
    Reference<css::uno::XComponentContext> ctx;
    Reference<css::lang::XMultiComponentFactory> smgr;
    Reference<css::lang::XSingleServiceFactory> invocation;
    Reference<css::script::XTypeConverter> converter;
    Reference<css::reflection::XIdlReflection> reflection;
    std::string failure;
};

LocalRuntime &localRuntime() {
    // The lambda runs once per process, under thread-safe static initialization. Any failure
    // clears ctx and keeps the message. Callers test ctx.is(), so a failed start stays failed for
    // the life of the process.
    static LocalRuntime rt = [] {
        LocalRuntime r;
        const std::string dir = VELDRA_OFFICE_PROGRAM_DIR;
        try {
            // The office's interface types besides the runtime's own: structures such as a
            // table border cross the bridge and are made here.
            rtl::Bootstrap::set(
                rtl::OUString("UNO_TYPES"),
                ustr("file://" + dir + "/types.rdb file://" + dir + "/types/offapi.rdb"));
            // These bootstrap variables are set before the bootstrap below, which reads them.
            rtl::Bootstrap::set(rtl::OUString("UNO_SERVICES"),
                                ustr("file://" + dir + "/services.rdb"));
            r.ctx =
                cppu::defaultBootstrap_InitialComponentContext(ustr("file://" + dir + "/unorc"));
            r.smgr = r.ctx->getServiceManager();
            // The local Invocation factory adapts structures made or received here. The converter
            // serves fromAny for sequences, and reflection serves Bridge_GetStruct and sequences
            // of structures.
            r.invocation.set(r.smgr->createInstanceWithContext(invocationService(), r.ctx),
                             UNO_QUERY_THROW);
            r.converter.set(r.smgr->createInstanceWithContext(
                                rtl::OUString("com.sun.star.script.Converter"), r.ctx),
                            UNO_QUERY_THROW);
            r.reflection.set(r.ctx->getValueByName(rtl::OUString(
                                 "/singletons/com.sun.star.reflection.theCoreReflection")),
                             UNO_QUERY_THROW);
        } catch (const css::uno::Exception &e) {
            r.failure = "UNO: " + utf8(e.Message);
            r.ctx.clear();
        } catch (const std::exception &e) {
            r.failure = std::string("UNO: ") + e.what();
            r.ctx.clear();
        }
        return r;
    }();
    return rt;
}

// ---------------------------------------------------------------------------------------
// Processes started by this process: ended at exit, listed for tests.

std::mutex g_procMutex;
// Holds process group leaders, because each spawned office is put into a group of its own.
std::set<pid_t> g_procs;

void killGroup(pid_t pid, int sig) {
    // A pid of 0 would make -pid 0, which signals this process's own group, so non-positive pids
    // are skipped.
    if (pid > 0)
        ::kill(-pid, sig);
}

// Runs only at a normal exit. A crash of this process is covered by the death signal the child
// sets up in spawn.
void killAllAtExit() {
    std::lock_guard lock(g_procMutex);
    for (pid_t p : g_procs)
        killGroup(p, SIGKILL);
}

void registerProcess(pid_t pid) {
    static std::once_flag once;
    // The atexit handler is registered once, when the first office is registered.
    std::call_once(once, [] { std::atexit(killAllAtExit); });
    std::lock_guard lock(g_procMutex);
    g_procs.insert(pid);
}

void unregisterProcess(pid_t pid) {
    std::lock_guard lock(g_procMutex);
    g_procs.erase(pid);
}

// Waits for the child to end, at most timeoutMs; true when it ended (and is reaped).
bool waitForExit(pid_t pid, int timeoutMs, int *status = nullptr) {
    // A timeout of 0 makes a single non-blocking check, which the start loop relies on. Otherwise
    // the check repeats every 20 ms.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = ::waitpid(pid, &st, WNOHANG);
        // ECHILD means there is no such child left to reap, and that counts as ended.
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (status)
                *status = st;
            return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string defaultProgram() { return std::string(VELDRA_OFFICE_PROGRAM_DIR) + "/soffice.bin"; }

}   // namespace

std::string fileUrl(const std::string &path) {
    // Every byte outside the unreserved set is escaped, so blanks, "%", "#" and "?" of a file
    // name stay part of the name.
    static const char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : path) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            url += char(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

// ---------------------------------------------------------------------------------------
// One private office: its process, profile, bridge and watchdog.

class Session {
public:
    // 0 while no office runs. spawn sets it, and the start loop and shutdown reset it.
    pid_t pid = 0;
    std::string profileDir;
    bool ownProfile = false;
    std::string pipe;
    // start replaces this with the options' value, raised to at least 1000.
    int callTimeoutMs = 60000;
    Reference<css::lang::XComponent> bridge;
    Reference<css::uno::XComponentContext> remoteCtx;
    Reference<css::lang::XMultiComponentFactory> remoteSmgr;
    Reference<css::lang::XSingleServiceFactory> remoteInvocation;   // makes adapters
    // The watchdog thread writes this while callers read it without the lock. Once it is true,
    // ensureAdapter refuses new adapters and guarded blames the time-out.
    std::atomic<bool> dead{false};
    // Set when any method named "terminate" is called. shutdown then allows a clean exit of up to
    // 20 s before sending signals.
    bool terminateAsked = false;
    // Only methods that were found are cached, so a refused name is asked again each time. The key
    // uses the type name carried by the target Any, so objects carried with the same type share
    // entries.
    std::set<std::string> knownMethods;   // "type\nname" found on an object of that type

    // Runs when the last AutoObject::Impl of this office goes. That includes a Session whose start
    // failed, whose leftovers shutdown removes.
    ~Session() { shutdown(); }

    bool start(const OfficeOptions &o, std::string &reason);
    void shutdown();

    // Runs one remote call under the watchdog: past the time-out the office is killed,
    // which fails the call instead of leaving the program hanging.
    class Call {
    public:
        // The destructor disarms even when the remote call throws, so a failed call never leaves
        // the watchdog counting.
        explicit Call(Session &s) : s_(s) { s_.arm(true); }
        ~Call() { s_.arm(false); }

    private:
        Session &s_;
    };

private:
    std::thread watchdog_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_;

    // The deadline is recomputed even when disarming. The notify wakes watch so it waits on the
    // new state.
    void arm(bool on) {
        {
            std::lock_guard lock(mutex_);
            armed_ = on;
            deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(callTimeoutMs);
        }
        cv_.notify_all();
    }
    void watch() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!armed_) {
                cv_.wait(lock);
                continue;
            }
            // After the wait, armed_ and the clock are checked again, because a new arm may have
            // moved the deadline or a disarm may have come first. Example: with callTimeoutMs
            // 60000, a call still running 60 s after it was armed gets the office killed. The
            // pending call then fails on the bridge.
            if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && armed_ && !stop_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                // dead is set before the kill, so the exception the caller sees is already
                // explained as a time-out.
                dead = true;
                killGroup(pid, SIGKILL);
                armed_ = false;
            }
        }
    }
    bool spawn(const OfficeOptions &o, std::string &reason);
};

bool Session::spawn(const OfficeOptions &o, std::string &reason) {
    const std::string program = o.program.empty() ? defaultProgram() : o.program;
    if (::access(program.c_str(), X_OK) != 0) {
        reason = "office program not found: " + program;
        return false;
    }
    // The accept string makes the office listen on this session's pipe and offer its component
    // context under the name that start fetches with getInstance.
    std::vector<std::string> args = {
        program,         "-env:UserInstallation=" + fileUrl(profileDir),
        "--invisible",   "--norestore",
        "--nologo",      "--nodefault",
        "--nolockcheck", "--accept=pipe,name=" + pipe + ";urp;StarOffice.ComponentContext",
    };
    // Without a display there is nothing to show a window on: the office runs headless then.
    auto unset = [](const char *name) {
        const char *v = std::getenv(name);
        return !v || !*v;
    };
    if (o.headless || (unset("DISPLAY") && unset("WAYLAND_DISPLAY")))
        args.insert(args.begin() + 2, "--headless");
    std::vector<std::string> env;
    // Any inherited SAL_ENABLE_FILE_LOCKING is dropped, leaving exactly one entry. 24 is the
    // length of "SAL_ENABLE_FILE_LOCKING=".
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "SAL_ENABLE_FILE_LOCKING=", 24) != 0)
            env.emplace_back(*e);
    env.emplace_back("SAL_ENABLE_FILE_LOCKING=1");
    // argv and envp point into args and env, which live until execve. Both are built before fork
    // so the child allocates nothing.
    std::vector<char *> argv, envp;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // The parent's pid is taken before fork. If the parent dies before the child's prctl, the
    // death signal would never come, and the getppid test catches that case.
    const pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child < 0) {
        reason = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls until exec. The office dies with this process, and
        // gets a process group of its own so that it can be ended with all its children.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        // The office's standard streams go to /dev/null.
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        // A forked child inherits the signal mask, and ignored signals stay ignored across exec.
        // start ignores SIGPIPE before spawning, so both are reset for the office.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    // Both parent and child call setpgid, so the group exists whichever runs first.
    // registerProcess records a leader that killGroup can reach.
    pid = child;
    registerProcess(pid);
    return true;
}

bool Session::start(const OfficeOptions &o, std::string &reason) {
    LocalRuntime &rt = localRuntime();
    if (!rt.ctx.is()) {
        reason = rt.failure;
        return false;
    }
    // A broken pipe to a dying office must fail a call, not end this program.
    ::signal(SIGPIPE, SIG_IGN);
    // Example: a callTimeoutMs of 200 becomes 1000.
    callTimeoutMs = std::max(1000, o.callTimeoutMs);

    std::random_device rd;
    // The pid plus a random number keeps pipe names of concurrent sessions and processes apart.
    pipe = "veldra_" + std::to_string(::getpid()) + "_" + std::to_string(rd());
    if (o.profileDir.empty()) {
        std::string tmpl =
            (std::getenv("TMPDIR") && *std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR"))
                                                             : std::string("/tmp")) +
            "/veldra-office-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the buffer must be writable.
        if (!::mkdtemp(tmpl.data())) {
            reason = std::string("profile folder: ") + std::strerror(errno);
            return false;
        }
        profileDir = tmpl;
        ownProfile = true;
    } else {
        profileDir = o.profileDir;
        std::error_code ec;
        // Errors are ignored here.
        std::filesystem::create_directories(profileDir, ec);
    }

    // The watchdog starts before connecting so the remote requests of the start loop are guarded.
    // On an early return, the destructor's shutdown joins it.
    watchdog_ = std::thread([this] { watch(); });

    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.startTimeoutMs);
    Reference<css::connection::XConnector> connector(
        rt.smgr->createInstanceWithContext(rtl::OUString("com.sun.star.connection.Connector"),
                                           rt.ctx),
        UNO_QUERY);
    Reference<css::bridge::XBridgeFactory> bridges(
        rt.smgr->createInstanceWithContext(rtl::OUString("com.sun.star.bridge.BridgeFactory"),
                                           rt.ctx),
        UNO_QUERY);
    if (!connector.is() || !bridges.is()) {
        reason = "UNO: no connector";
        return false;
    }
    int restarts = 0;
    if (!spawn(o, reason))
        return false;
    // The loop tries the pipe every 100 ms until connected, until the office exits, or until
    // startTimeoutMs passes.
    for (;;) {
        try {
            Reference<css::connection::XConnection> conn =
                connector->connect(ustr("pipe,name=" + pipe));
            Reference<css::bridge::XBridge> b =
                bridges->createBridge(rtl::OUString(), rtl::OUString("urp"), conn, nullptr);
            bridge.set(b, UNO_QUERY);
            // Only the remote requests are timed. Connecting to the pipe is bounded by the loop's
            // own deadline.
            Call call(*this);
            remoteCtx.set(b->getInstance(rtl::OUString("StarOffice.ComponentContext")),
                          UNO_QUERY_THROW);
            remoteSmgr = remoteCtx->getServiceManager();
            remoteInvocation.set(
                remoteSmgr->createInstanceWithContext(invocationService(), remoteCtx),
                UNO_QUERY_THROW);
            return true;
        } catch (const css::connection::NoConnectException &) {
            // not listening yet
        } catch (const css::uno::Exception &e) {
            reason = "UNO: " + utf8(e.Message);
            return false;
        }
        int status = 0;
        // This is a single non-blocking check of whether the office has already exited.
        if (waitForExit(pid, 0, &status)) {
            unregisterProcess(pid);
            // The office asks to be started again after it set up a new profile.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            // restarts++ < 2 passes for 0 and 1, so at most two restarts. pid is cleared first, so
            // a failing spawn leaves nothing to kill.
            if ((code == 79 || code == 81) && restarts++ < 2) {
                pid = 0;
                if (!spawn(o, reason))
                    return false;
                continue;
            }
            pid = 0;
            // The raw waitpid status is reported.
            reason = "the office ended at start (status " + std::to_string(status) + ")";
            return false;
        }
        if (std::chrono::steady_clock::now() >= until) {
            reason = "the office did not answer in time";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The order matters. Remote references are dropped before the bridge is disposed, and the dispose
// is timed in case the office hangs. The watchdog is stopped only after the last remote call. The
// profile is removed only once the office is gone. Each step tests what is left, so a partial
// start is cleaned up the same way.
void Session::shutdown() {
    remoteInvocation.clear();
    remoteSmgr.clear();
    remoteCtx.clear();
    if (bridge.is()) {
        try {
            Call call(*this);
            bridge->dispose();
        } catch (const css::uno::Exception &) {}
        bridge.clear();
    }
    if (pid > 0) {
        // An office asked to end gets time to do so; any other is stopped, then killed.
        if (!(terminateAsked && waitForExit(pid, 20000))) {
            killGroup(pid, SIGTERM);
            if (!waitForExit(pid, 3000)) {
                killGroup(pid, SIGKILL);
                waitForExit(pid, 5000);
            }
        }
        // Helpers the office may have left in its group.
        killGroup(pid, SIGKILL);
        unregisterProcess(pid);
        pid = 0;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
    if (ownProfile && !profileDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(profileDir, ec);
        ownProfile = false;
    }
}

// ---------------------------------------------------------------------------------------

struct AutoObject::Impl {
    // Every object of one office shares this Session. The office lives until the last of them
    // goes, unless keepOfficeUntilExit holds it.
    std::shared_ptr<Session> session;
    Any target;                                    // the object or the structure
    Reference<css::script::XInvocation> adapter;   // made on first use
    bool isStruct = false;
    bool isServiceManager = false;

    // Structures are adapted by the local factory, with no round trip and no watchdog. Office
    // objects get an adapter made inside the office. A failed creation throws through
    // UNO_QUERY_THROW, and guarded catches it.
    bool ensureAdapter(std::string &reason) {
        if (adapter.is())
            return true;
        if (session->dead) {
            reason = "the office is no longer running";
            return false;
        }
        // The target is the factory's single argument.
        Sequence<Any> args(&target, 1);
        if (isStruct) {
            adapter.set(localRuntime().invocation->createInstanceWithArguments(args),
                        UNO_QUERY_THROW);
        } else {
            Session::Call call(*session);
            adapter.set(session->remoteInvocation->createInstanceWithArguments(args),
                        UNO_QUERY_THROW);
        }
        return true;
    }
    // Once a structure has an adapter, its field changes live in the adapter's copy and are read
    // back through XMaterialHolder. Before that, the untouched target is current.
    Any material() const {
        if (isStruct && adapter.is()) {
            Reference<css::beans::XMaterialHolder> holder(adapter, UNO_QUERY);
            if (holder.is())
                return holder->getMaterial();
        }
        return target;
    }
};

namespace {

AutoValue fromAny(const Any &a, const std::shared_ptr<Session> &session);

Any toAny(const Value &v) {
    switch (v.type()) {
    case Value::Type::Text:
        return Any(ustr(v.text()));
    case Value::Type::Number: {
        double d = v.num();
        // Example: 42 with decimals() 0 goes as a 32-bit integer, while 2.5, or any number with
        // nonzero decimals(), goes as a double.
        if (v.decimals() == 0 && d == double(sal_Int32(d)) && d >= -2147483648.0 &&
            d <= 2147483647.0)
            return Any(sal_Int32(d));
        return Any(d);
    }
    case Value::Type::Date:
        if (v.date().empty())
            return Any();
        // Example: 31.12.1899 becomes 1.0 and 1.1.1900 becomes 2.0. An empty date goes as void.
        return Any(double(v.date().jd - Date::fromYmd(1899, 12, 30).jd));
    case Value::Type::Logical:
        return Any(v.logical());
    case Value::Type::List: {
        Sequence<Any> seq(sal_Int32(v.list().size()));
        for (sal_Int32 i = 0; i < seq.getLength(); ++i)
            seq.getArray()[i] = toAny(v.list()[std::size_t(i)]);
        return Any(seq);
    }
    default:
        return Any();
    }
}

Any toAny(const AutoValue &v) {
    switch (v.kind()) {
    case AutoValue::Kind::Object:
        // A Null object goes as an empty interface reference rather than void.
        return v.object().isNull() ? Any(Reference<css::uno::XInterface>())
                                   : v.object().impl()->material();
    case AutoValue::Kind::List: {
        // Structures of one type travel as a sequence of that type (a property array).
        std::vector<Any> items;
        for (const AutoValue &item : v.list())
            items.push_back(toAny(item));
        // Example: a list of two PropertyValue structures travels as a
        // "[]com.sun.star.beans.PropertyValue" sequence. An empty list, mixed types or any
        // non-structure item fall back to a sequence of Any.
        bool sameStruct = !items.empty();
        for (const Any &a : items)
            sameStruct = sameStruct && a.getValueTypeClass() == css::uno::TypeClass_STRUCT &&
                         a.getValueType() == items.front().getValueType();
        if (sameStruct) {
            LocalRuntime &rt = localRuntime();
            Reference<css::reflection::XIdlClass> cls =
                rt.reflection->forName("[]" + items.front().getValueTypeName());
            if (cls.is()) {
                Any seq;
                cls->createObject(seq);
                Reference<css::reflection::XIdlArray> arr = cls->getArray();
                arr->realloc(seq, sal_Int32(items.size()));
                for (std::size_t i = 0; i < items.size(); ++i)
                    arr->set(seq, sal_Int32(i), items[i]);
                return seq;
            }
        }
        Sequence<Any> seq(sal_Int32(items.size()));
        for (std::size_t i = 0; i < items.size(); ++i)
            seq.getArray()[sal_Int32(i)] = items[i];
        return Any(seq);
    }
    case AutoValue::Kind::Error:
        // call and set refuse failed values before this point, but a failed item inside a list
        // becomes void here.
        return Any();
    default:
        return toAny(v.value());
    }
}

AutoValue fromAny(const Any &a, const std::shared_ptr<Session> &session) {
    using css::uno::TypeClass;
    switch (a.getValueTypeClass()) {
    case TypeClass::TypeClass_VOID:
        return AutoValue();
    case TypeClass::TypeClass_BOOLEAN:
        // A character becomes a one-character text.
        return AutoValue(*static_cast<const sal_Bool *>(a.getValue()) != 0);
    case TypeClass::TypeClass_CHAR:
        return AutoValue(
            Value(utf8(rtl::OUString(*static_cast<const sal_Unicode *>(a.getValue())))));
    case TypeClass::TypeClass_STRING:
        return AutoValue(Value(utf8(*static_cast<const rtl::OUString *>(a.getValue()))));
    case TypeClass::TypeClass_BYTE:
    case TypeClass::TypeClass_SHORT:
    case TypeClass::TypeClass_UNSIGNED_SHORT:
    case TypeClass::TypeClass_LONG:
    case TypeClass::TypeClass_UNSIGNED_LONG:
    case TypeClass::TypeClass_HYPER:
    case TypeClass::TypeClass_UNSIGNED_HYPER: {
        sal_Int64 n = 0;
        // Every integer type is widened through a 64-bit extraction.
        a >>= n;
        return AutoValue(Value((long long)n));
    }
    case TypeClass::TypeClass_FLOAT:
    case TypeClass::TypeClass_DOUBLE: {
        double d = 0;
        a >>= d;
        return AutoValue(Value::number(d));
    }
    case TypeClass::TypeClass_ENUM:
        // An enum becomes its integer value, read from the Any's storage.
        return AutoValue(Value((long long)*static_cast<const sal_Int32 *>(a.getValue())));
    case TypeClass::TypeClass_TYPE:
        return AutoValue(
            Value(utf8(static_cast<const css::uno::Type *>(a.getValue())->getTypeName())));
    case TypeClass::TypeClass_STRUCT:
    case TypeClass::TypeClass_EXCEPTION: {
        // A structure received from the office becomes a struct object, adapted locally on first
        // use.
        auto impl = std::make_shared<AutoObject::Impl>();
        impl->session = session;
        impl->target = a;
        impl->isStruct = true;
        return AutoValue(AutoObject(impl));
    }
    case TypeClass::TypeClass_INTERFACE: {
        Reference<css::uno::XInterface> ref;
        a >>= ref;
        if (!ref.is())
            return AutoValue(AutoObject());
        auto impl = std::make_shared<AutoObject::Impl>();
        impl->session = session;
        impl->target = a;
        return AutoValue(AutoObject(impl));
    }
    case TypeClass::TypeClass_SEQUENCE: {
        // The converter turns any element type into a sequence of Any. Example: integers {1, 2}
        // become a list of two numbers. Nested sequences become nested lists through the
        // recursion.
        Any converted = localRuntime().converter->convertTo(a, cppu::UnoType<Sequence<Any>>::get());
        Sequence<Any> seq;
        converted >>= seq;
        std::vector<AutoValue> out;
        for (sal_Int32 i = 0; i < seq.getLength(); ++i)
            out.push_back(fromAny(seq[i], session));
        return AutoValue(std::move(out));
    }
    default:
        return AutoValue::error("unsupported value type " + utf8(a.getValueTypeName()));
    }
}

// Runs one operation on an object, turning every failure into an Error value.
template <class F>
AutoValue guarded(const AutoObject::Impl *d, F &&f) {
    if (!d)
        return AutoValue::error("no object");
    try {
        return f();
    } catch (const css::reflection::InvocationTargetException &e) {
        std::string inner;
        css::uno::Exception target;
        // Extracting into the base Exception succeeds for any UNO exception type. The error reads
        // as the inner type name, followed by its message when there is one.
        if (e.TargetException >>= target)
            inner = utf8(target.Message);
        return AutoValue::error(utf8(e.TargetException.getValueTypeName()) +
                                (inner.empty() ? std::string() : ": " + inner));
    } catch (const css::uno::Exception &e) {
        std::string msg = utf8(e.Message);
        // A watchdog kill surfaces as a bridge exception, so the time-out is named first.
        if (d->session && d->session->dead)
            msg = "the office stopped answering (time-out); " + msg;
        return AutoValue::error(msg.empty() ? "office call failed" : msg);
    } catch (const std::exception &e) {
        return AutoValue::error(e.what());
    }
}

}   // namespace

AutoValue AutoValue::error(std::string message) {
    AutoValue v;
    v.kind_ = Kind::Error;
    v.error_ = std::move(message);
    return v;
}

AutoObject::AutoObject() = default;
AutoObject::AutoObject(std::shared_ptr<Impl> impl) : d_(std::move(impl)) {}
bool AutoObject::isNull() const { return !d_; }
bool AutoObject::isStruct() const { return d_ && d_->isStruct; }

// Steps in order: failed arguments are refused before any round trip, Bridge_GetStruct is answered
// locally, the adapter is made, the method name is checked (cached per type), then the call is
// invoked. Out parameters are dropped.
AutoValue AutoObject::call(const std::string &method, const std::vector<AutoValue> &args) const {
    Impl *d = d_.get();
    return guarded(d, [&]() -> AutoValue {
        for (const AutoValue &a : args)
            if (a.failed())
                return AutoValue::error("argument of " + method + ": " + a.errorText());
        // Example: Bridge_GetStruct("com.sun.star.beans.PropertyValue") answers a fresh structure
        // with default fields, made without the office.
        if (d->isServiceManager && method == "Bridge_GetStruct") {
            if (args.size() != 1 || !args[0].value().isText())
                return AutoValue::error("Bridge_GetStruct: a type name is needed");
            Reference<css::reflection::XIdlClass> cls =
                localRuntime().reflection->forName(ustr(args[0].value().text()));
            if (!cls.is() || cls->getTypeClass() != css::uno::TypeClass_STRUCT)
                return AutoValue::error("no such structure: " + args[0].value().text());
            Any s;
            cls->createObject(s);
            return fromAny(s, d->session);
        }
        std::string reason;
        if (!d->ensureAdapter(reason))
            return AutoValue::error(reason);
        Session &s = *d->session;
        const std::string key = utf8(d->target.getValueTypeName()) + "\n" + method;
        if (!s.knownMethods.count(key)) {
            bool has;
            if (d->isStruct) {
                has = d->adapter->hasMethod(ustr(method));
            } else {
                Session::Call call(s);
                has = d->adapter->hasMethod(ustr(method));
            }
            if (!has)
                return AutoValue::error("unknown method: " + method);
            s.knownMethods.insert(key);
        }
        Sequence<Any> params(sal_Int32(args.size()));
        for (std::size_t i = 0; i < args.size(); ++i)
            params.getArray()[sal_Int32(i)] = toAny(args[i]);
        Sequence<sal_Int16> outIndex;
        Sequence<Any> outParams;
        // The flag is set before the call, so shutdown waits for a clean exit even if the office
        // ends while answering.
        if (method == "terminate")
            s.terminateAsked = true;
        Any r;
        if (d->isStruct) {
            r = d->adapter->invoke(ustr(method), params, outIndex, outParams);
        } else {
            Session::Call call(s);
            r = d->adapter->invoke(ustr(method), params, outIndex, outParams);
        }
        return fromAny(r, d->session);
    });
}

// There is no name check here: the adapter's exception for an unknown property becomes an Error
// through guarded.
AutoValue AutoObject::get(const std::string &property) const {
    Impl *d = d_.get();
    return guarded(d, [&]() -> AutoValue {
        std::string reason;
        if (!d->ensureAdapter(reason))
            return AutoValue::error(reason);
        Any r;
        if (d->isStruct) {
            r = d->adapter->getValue(ustr(property));
        } else {
            Session::Call call(*d->session);
            r = d->adapter->getValue(ustr(property));
        }
        return fromAny(r, d->session);
    });
}

// On a structure, this changes only the local copy, which material() then passes on.
AutoValue AutoObject::set(const std::string &property, const AutoValue &value) const {
    Impl *d = d_.get();
    return guarded(d, [&]() -> AutoValue {
        if (value.failed())
            return AutoValue::error("value of " + property + ": " + value.errorText());
        std::string reason;
        if (!d->ensureAdapter(reason))
            return AutoValue::error(reason);
        Any a = toAny(value);
        if (d->isStruct) {
            d->adapter->setValue(ustr(property), a);
        } else {
            Session::Call call(*d->session);
            d->adapter->setValue(ustr(property), a);
        }
        return AutoValue();
    });
}

// Sessions already running keep the options they started with. The previous options are returned
// so a caller can restore them.
OfficeOptions setOfficeOptions(const OfficeOptions &options) {
    std::lock_guard lock(g_optionsMutex);
    OfficeOptions old = veldra::office::options();
    veldra::office::options() = options;
    return old;
}

OfficeOptions officeOptions() {
    std::lock_guard lock(g_optionsMutex);
    return options();
}

AutoObject createObject(const std::string &progId, std::string *reason) {
    std::string why;
    auto fail = [&](std::string r) {
        if (reason)
            *reason = std::move(r);
        return AutoObject();
    };
    if (progId != "com.sun.star.ServiceManager")
        return fail("unknown object: " + progId);
    auto session = std::make_shared<Session>();
    try {
        // start gets its own copy of the options. On failure, the Session's destructor stops the
        // office and removes an own profile when session goes out of scope.
        if (!session->start(officeOptions(), why))
            return fail(why);
    } catch (const css::uno::Exception &e) {
        return fail("UNO: " + utf8(e.Message));
    }
    auto impl = std::make_shared<AutoObject::Impl>();
    impl->session = session;
    impl->target = Any(session->remoteSmgr);
    impl->isServiceManager = true;
    return AutoObject(impl);
}

void keepOfficeUntilExit(const AutoObject &object) {
    // Deliberately never released: the process exit ends the office (see killAllAtExit).
    static auto *kept = new std::vector<std::shared_ptr<Session>>;
    static std::mutex mutex;
    // Holding the Session keeps its destructor, and so shutdown, from running. The same office may
    // be added more than once.
    if (object.impl() && object.impl()->session) {
        std::lock_guard lock(mutex);
        kept->push_back(object.impl()->session);
    }
}

std::vector<long> runningOffices() {
    std::lock_guard lock(g_procMutex);
    std::vector<long> out;
    // kill with signal 0 only tests whether the process exists. A registered office that has
    // exited but has not been reaped still passes.
    for (pid_t p : g_procs)
        if (::kill(p, 0) == 0)
            out.push_back(long(p));
    return out;
}

}   // namespace veldra::office
