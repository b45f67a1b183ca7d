#pragma once

#include "ProxyRoute.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Whether a desktop lookup is still running on a lookup thread (a proxy
// script that hangs, say), which the process's exit must not wait for.
bool systemLookupsRunning();

// Where the requests of one client go. The proxy from config.ini answers at
// once; otherwise the proxy variables (not on Windows), else the desktop's configuration
// (libproxy on Linux, WinHTTP through Qt on Windows), which is asked on a
// thread of its own: a proxy script on a host that never answers, or one
// that never returns, must not stop the event loop, a signal or the exit.
// Answers are kept per scheme, host and port.
class ProxyRouter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ProxyRouter)

public:
    static constexpr std::chrono::milliseconds kDefaultLifetime{30'000};
    static constexpr std::chrono::milliseconds kDefaultLookupLimit{30'000};
    static constexpr std::chrono::minutes kUnreachablePause{5};
    using Answer = std::function<void(const ProxyRoutes &)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // Runs on a lookup thread; it may block for as long as it likes.
    using SystemLookup = std::function<ProxyRoutes(const QUrl &)>;
    // Runs on a lookup thread before the lookup: the proxy script the
    // desktop names for the address, empty when none (systemProxyScript).
    using ScriptLookup = std::function<QString(const QUrl &)>;

    explicit ProxyRouter(QObject *parent = nullptr);
    ~ProxyRouter() override;

    void setProxySettings(const TProxySettings &settings) { m_config = settings; }
    const TProxySettings &proxySettings() const { return m_config; }
    // std::nullopt keeps the system's answers for the router's whole life.
    void setSystemLifetime(std::optional<std::chrono::milliseconds> lifetime);
    // A system lookup still running after this long is given up: the next
    // request for the same address asks afresh.
    void setLookupLimit(std::chrono::milliseconds limit) { m_lookupLimit = limit; }
    // For tests: the time, and the desktop's configuration (systemProxyRoutes).
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setSystemLookup(SystemLookup lookup) { m_systemLookup = std::move(lookup); }
    void setScriptLookup(ScriptLookup lookup) { m_scriptLookup = std::move(lookup); }

    // A proxy of several that could not be reached goes to the end of the
    // routes for kUnreachablePause: later requests try the others first.
    void markUnreachable(const ProxyRoute &route);
    ProxyRoutes reachableFirst(const ProxyRoutes &routes);

    // The routes for url when they are known without waiting.
    std::optional<ProxyRoutes> knownRoutes(const QUrl &url);

    // Where requests for url go, in a sentence (the status bar's tooltip).
    // An answer that has expired is asked for afresh and, meanwhile, still
    // told: the system did answer, only a while ago.
    QString describe(const QUrl &url);

    // The address of the proxy script that decides url's routes, once a
    // lookup for url has found it; empty when none is known.
    QString proxyScript(const QUrl &url) const { return m_scripts.value(routeKey(url)); }

    // Calls answer with the routes for url: before returning when they are
    // known, else later on this thread, unless context is gone by then.
    void resolve(const QUrl &url, QObject *context, Answer answer);

private:
    struct Waiter
    {
        QPointer<QObject> context;
        Answer answer;
    };
    struct Cached
    {
        ProxyRoutes routes;
        std::optional<std::chrono::steady_clock::time_point> expires;
    };
    struct Lookup
    {
        std::chrono::steady_clock::time_point started;
        QList<Waiter> waiters;
    };
    struct Inbox;

    static QString routeKey(const QUrl &url);
    void ask(const QUrl &url, const QString &key);
    void learned(const QString &key, const ProxyRoutes &routes);

    TProxySettings m_config;
    std::optional<std::chrono::milliseconds> m_lifetime = kDefaultLifetime;
    std::chrono::milliseconds m_lookupLimit = kDefaultLookupLimit;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    SystemLookup m_systemLookup;
    ScriptLookup m_scriptLookup;
    QHash<QString, Cached> m_cache;
    QHash<QString, QString> m_scripts;
    QHash<QString, Lookup> m_waiting;
    QHash<QByteArray, std::chrono::steady_clock::time_point> m_unreachableUntil;
    std::shared_ptr<Inbox> m_inbox;
};
