#pragma once

#include "ProxyRoute.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ProxyLookupProcess;

// Whether a lookup is still running on a lookup thread (a test's lookup
// that hangs, say), which the process's exit must not wait for.
bool systemLookupsRunning();

// Where the requests of one client go. The proxy from config.ini answers at
// once; otherwise the proxy variables (not on Windows), else the desktop's
// configuration: ornika-proxy-lookup (libproxy on Linux, WinHTTP through
// Qt on Windows), a process beside the programs that the router starts,
// keeps while it answers and kills when a lookup outlives its limit: a proxy
// script that never returns, or one on a host that never answers, then
// costs one check and nothing after it, and no lookup waits behind it.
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
    // A proxy script is read afresh by the first lookup after this long too:
    // libproxy, and WinHTTP's session, keep the script fetched for as long
    // as ornika-proxy-lookup runs, so it is started anew.
    void setSystemLifetime(std::optional<std::chrono::milliseconds> lifetime);
    // A system lookup still running after this long is given up (its
    // process killed): the next request for the same address asks afresh.
    void setLookupLimit(std::chrono::milliseconds limit) { m_lookupLimit = limit; }
    // For tests: the time, and the desktop's configuration, asked on lookup
    // threads instead of ornika-proxy-lookup.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setSystemLookup(SystemLookup lookup) { m_systemLookup = std::move(lookup); }
    void setScriptLookup(ScriptLookup lookup) { m_scriptLookup = std::move(lookup); }
    // For tests: the program started for lookups instead of
    // ornika-proxy-lookup beside the program (same lines in and out).
    void setLookupProgram(const QString &program, const QStringList &arguments = {});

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
    // known, else later on this thread, unless context is gone by then. An
    // empty list when the lookup could not be made (lookupFailure).
    void resolve(const QUrl &url, QObject *context, Answer answer);
    // As resolve, but the desktop is asked again, a proxy script fetched
    // again, though an answer is known: a proxy it named could not be reached.
    void resolveAfresh(const QUrl &url, QObject *context, Answer answer);
    // Why the last lookup for url gave no answer, for the user.
    QString lookupFailure(const QUrl &url) const { return m_failures.value(routeKey(url)); }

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
        QPointer<ProxyLookupProcess> process;
    };
    struct Inbox;

    static QString routeKey(const QUrl &url);
    bool usesLookupProcess() const;
    void ask(const QUrl &url, const QString &key, bool fresh = false);
    void askProcess(const QUrl &url, const QString &key, bool fresh);
    ProxyLookupProcess *idleProcess(bool fresh);
    void dropProcess(ProxyLookupProcess *process);
    void noteScript(const QString &key, const QString &script);
    void learned(const QString &key, const ProxyRoutes &routes);

    TProxySettings m_config;
    std::optional<std::chrono::milliseconds> m_lifetime = kDefaultLifetime;
    std::chrono::milliseconds m_lookupLimit = kDefaultLookupLimit;
    Clock m_clock = [] { return std::chrono::steady_clock::now(); };
    SystemLookup m_systemLookup;
    ScriptLookup m_scriptLookup;
    QHash<QString, Cached> m_cache;
    QHash<QString, QString> m_scripts;
    QHash<QString, QString> m_failures;
    QString m_lookupProgram;
    QStringList m_lookupArguments;
    QList<ProxyLookupProcess *> m_processes;
    QHash<QString, Lookup> m_waiting;
    QHash<QByteArray, std::chrono::steady_clock::time_point> m_unreachableUntil;
    std::shared_ptr<Inbox> m_inbox;
};
