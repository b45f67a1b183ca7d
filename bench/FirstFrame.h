#pragma once

// The first-frame marker that bench_startup reads: the window program and
// minimal_window print it through FirstFrameHook.cpp, bench_window_checks
// watches its window's first frame with the same Watcher.

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <functional>

namespace BenchFirstFrame {

inline long long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}

// Calls `then` once the watched widget's first frame is painted and flushed.
class Watcher final : public QObject
{
public:
    template<typename F>
    Watcher(QObject *watched, F then) : QObject(watched), m_then(std::move(then))
    {
        watched->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, this, [this, watched] {
                watched->removeEventFilter(this);
                m_then();
            });
        }
        return false;
    }

private:
    std::function<void()> m_then;
    bool m_seen = false;
};

inline void printMarker()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    std::printf("ORNIKA_BENCH first-frame ns=%lld rss_kib=%lld\n", static_cast<long long>(ns.count()),
                residentKiB());
    std::fflush(stdout);
    if (qEnvironmentVariableIsSet("ORNIKA_BENCH_QUIT_AFTER_FRAME"))
        QCoreApplication::quit();
}

} // namespace BenchFirstFrame
