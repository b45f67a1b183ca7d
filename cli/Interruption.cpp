#include "Interruption.h"

#include <QPointer>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#else
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

constexpr int exitStatusFor(int signalNumber)
{
    return 128 + signalNumber;
}

QPointer<InterruptionWatcher> g_watcher;

// Whether the output owed after an interruption is written. Never destroyed:
// a console handler may still wait on it while the process ends.
struct OutputGate
{
    std::mutex mutex;
    std::condition_variable opened;
    bool finished = false;
};

OutputGate &outputGate()
{
    static auto *gate = new OutputGate;
    return *gate;
}

#ifdef Q_OS_WIN

BOOL WINAPI onConsoleControl(DWORD event)
{
    using Event = InterruptionWatcher::ConsoleEvent;
    Event which;
    switch (event) {
    case CTRL_C_EVENT: which = Event::CtrlC; break;
    case CTRL_BREAK_EVENT: which = Event::CtrlBreak; break;
    case CTRL_CLOSE_EVENT: which = Event::Close; break;
    case CTRL_LOGOFF_EVENT: which = Event::Logoff; break;
    case CTRL_SHUTDOWN_EVENT: which = Event::Shutdown; break;
    default: return FALSE;
    }
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    InterruptionWatcher::onConsoleEvent(which);
    return TRUE;
}

#else

int g_pipe[2] = {-1, -1};

// Only what is async-signal-safe: the number goes down a pipe that the event
// loop watches.
void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(g_pipe[1], &byte, 1);
}

#endif

} // namespace

InterruptionWatcher::InterruptionWatcher(QObject *parent)
    : QObject(parent)
{
    g_watcher = this;
    {
        std::lock_guard lock(outputGate().mutex);
        outputGate().finished = false;
    }
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    if (pipe(g_pipe) != 0)
        return;
    for (int fd : g_pipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    auto *notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        if (read(g_pipe[0], &byte, 1) == 1)
            emit interrupted(exitStatusFor(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

InterruptionWatcher::~InterruptionWatcher()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
#else
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
#endif
}

void InterruptionWatcher::onConsoleEvent(ConsoleEvent event)
{
    const int status = exitStatusFor(event == ConsoleEvent::CtrlC ? SIGINT : SIGTERM);
    // Runs on a thread of the system's; the watcher lives on the main one.
    QMetaObject::invokeMethod(g_watcher.data(), [status] {
        if (g_watcher)
            emit g_watcher->interrupted(status);
    }, Qt::QueuedConnection);
    if (event == ConsoleEvent::CtrlC || event == ConsoleEvent::CtrlBreak)
        return;
    OutputGate &gate = outputGate();
    std::unique_lock lock(gate.mutex);
    gate.opened.wait_for(lock, kCloseGrace, [&gate] { return gate.finished; });
}

void InterruptionWatcher::outputFinished()
{
    OutputGate &gate = outputGate();
    {
        std::lock_guard lock(gate.mutex);
        gate.finished = true;
    }
    gate.opened.notify_all();
}

void endProcessNow(int status)
{
    // Not fflush(nullptr): that waits for stdin's lock, which a read blocked
    // on a terminal or a pipe holds.
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef Q_OS_WIN
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::_Exit(status);
}
