#include "Interruption.h"

#include <QPointer>

#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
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

#ifdef Q_OS_WIN

QPointer<InterruptionWatcher> g_watcher;

BOOL WINAPI onConsoleControl(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    const int status = exitStatusFor(event == CTRL_C_EVENT ? SIGINT : SIGTERM);
    // Runs on a thread of the system's; the watcher lives on the main one.
    QMetaObject::invokeMethod(g_watcher.data(), [status] { emit g_watcher->interrupted(status); },
                              Qt::QueuedConnection);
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
#ifdef Q_OS_WIN
    g_watcher = this;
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
