#pragma once

#include <QObject>

// Turns SIGINT and SIGTERM (Ctrl+C and Ctrl+Break on Windows) into a call on
// the event loop's thread. After the first one the default action is back,
// so a second Ctrl+C ends the program at once.
class InterruptionWatcher final : public QObject
{
    Q_OBJECT

public:
    explicit InterruptionWatcher(QObject *parent = nullptr);
    ~InterruptionWatcher() override;

signals:
    // The exit status the program owes: 130 for SIGINT, 143 for SIGTERM.
    void interrupted(int exitStatus);
};
