#pragma once

#include <QObject>

#include <chrono>

// Turns SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows, and the console
// window closing) into a call on the event loop's thread. After the first one
// the default action is back, so a second Ctrl+C ends the program at once.
class InterruptionWatcher final : public QObject
{
    Q_OBJECT

public:
    // Windows ends a process about five seconds after its console began to
    // close, whatever the handler does.
    static constexpr std::chrono::milliseconds kCloseGrace{5'000};

    enum class ConsoleEvent { CtrlC, CtrlBreak, Close, Logoff, Shutdown };

    explicit InterruptionWatcher(QObject *parent = nullptr);
    ~InterruptionWatcher() override;

    // A console event, on the thread the system calls its handler on. The
    // interruption is queued; for a closing console, a logoff or a shutdown,
    // after which Windows ends the process as soon as the handler returns,
    // the handler then holds until outputFinished() (at most kCloseGrace),
    // so that a workbook is still written.
    static void onConsoleEvent(ConsoleEvent event);

    // What the interruption owed is written: a closing console may end the
    // process now.
    void outputFinished();

signals:
    // The exit status the program owes: 130 for SIGINT, 143 for SIGTERM.
    void interrupted(int exitStatus);
};

// Ends the process with status at once, once standard output and error are
// flushed: no destructors, and on Windows none of the libraries' teardown,
// which a thread still blocked inside a library would trip over.
[[noreturn]] void endProcessNow(int status);
