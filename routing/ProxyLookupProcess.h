#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

// One ornika-proxy-lookup: the desktop's proxy lookup in a process of its
// own (proxylookup/main.cpp gives its lines). Started by the first lookup,
// it answers one lookup at a time and is killed when a lookup outlives its
// limit, so a proxy script that never returns, or a script host that never
// answers, costs the program nothing after that limit. Lives on the thread
// that made it, driven by QProcess's signals; no handler is called after it
// is destroyed.
class ProxyLookupProcess final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyLookupProcess)

public:
    struct Handlers
    {
        std::function<void(const QString &script)> scriptFound;
        std::function<void(const QList<QByteArray> &proxies)> answered;
        // It could not be started, or it ended without answering: why, as
        // the end of a Russian sentence that names the program.
        std::function<void(const QString &why)> failed;
        // The lookup outlived its limit, and the process is killed.
        std::function<void()> stuck;
    };

    ProxyLookupProcess(QString program, QStringList arguments, std::chrono::steady_clock::time_point made,
                       QObject *parent = nullptr);
    ~ProxyLookupProcess() override;

    // One lookup at a time; each handler may destroy this object only with
    // deleteLater().
    void lookUp(const QUrl &url, std::chrono::milliseconds limit, Handlers handlers);
    bool isBusy() const { return m_busy; }
    // Still able to take a lookup: not failed, not killed.
    bool isUsable() const { return !m_ended; }
    std::chrono::steady_clock::time_point made() const { return m_made; }

private:
    void readLines();
    void fail(const QString &why);
    void end();

    QString m_program;
    QStringList m_arguments;
    std::chrono::steady_clock::time_point m_made;
    QProcess m_process;
    QTimer m_limit;
    QByteArray m_pending;
    Handlers m_handlers;
    bool m_busy = false;
    bool m_ended = false;
};
