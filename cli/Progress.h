#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

// One line on standard error, redrawn in place at most ten times a second,
// while a batch runs on a terminal. Whatever else goes to the terminal is
// written between clear() and the next redraw.
class ProgressLine final : public QObject
{
public:
    static constexpr int kRedrawIntervalMs = 100;

    // Shown only when standard error is a terminal.
    ProgressLine();

    void start();
    // seen: identifiers read so far; total: all of them, once known.
    void setCounts(qint64 done, qint64 failed, qint64 seen, std::optional<qint64> total);
    // Takes the line off the screen; the next tick draws it again.
    void clear();
    void finish();

private:
    void redraw();
    QString text() const;

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_done = 0;
    qint64 m_failed = 0;
    qint64 m_seen = 0;
    std::optional<qint64> m_total;
    qsizetype m_shownWidth = 0;
    bool m_enabled = false;
};
