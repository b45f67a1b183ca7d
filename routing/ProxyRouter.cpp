#include "ProxyRouter.h"

#include "PeerAddress.h"
#include "ProxyLookupProcess.h"
#include "SystemProxyQuery.h"
#include "RouteMessages.h"

#include <QCoreApplication>
#include <QDir>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Lookup threads for the tests' lookups (setSystemLookup); the desktop's
// own are ornika-proxy-lookup's. They live until the process ends and are
// never joined, so a lookup that blocks holds neither a check nor the exit;
// a new thread takes the next lookup when every thread is busy, up to
// kMaxThreads.

struct LookupJob
{
    QUrl url;
    ProxyRouter::SystemLookup lookup;
    ProxyRouter::ScriptLookup script; // systemProxyScript when empty
    std::function<void(const QString &)> scriptFound;
    std::function<void(const ProxyRoutes &)> done;
};

class LookupThreads
{
public:
    void post(LookupJob job)
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        // An idle thread that was woken but has not taken its job yet is
        // no thread for this one.
        if (m_jobs.size() > static_cast<std::size_t>(m_idle) && m_threads < kMaxThreads) {
            ++m_threads;
            std::thread([this] { run(); }).detach();
        }
        m_wake.notify_one();
    }

    bool busy()
    {
        std::lock_guard lock(m_mutex);
        return !m_jobs.empty() || m_running > 0;
    }

private:
    static constexpr int kMaxThreads = 4;

    void run()
    {
        for (;;) {
            LookupJob job;
            {
                std::unique_lock lock(m_mutex);
                ++m_idle;
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                --m_idle;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
                ++m_running;
            }
            // Before the lookup, which may never return: a check that waits
            // on it in vain can still name the script.
            const QString script = job.script ? job.script(job.url) : systemProxyScript();
            job.scriptFound(script);
            job.done(job.lookup(job.url));
            std::lock_guard lock(m_mutex);
            --m_running;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<LookupJob> m_jobs;
    int m_idle = 0;
    int m_running = 0;
    int m_threads = 0;
};

LookupThreads &lookupThreads()
{
    // Never destroyed: its threads may still wait on it while the process exits.
    static auto *threads = new LookupThreads;
    return *threads;
}

} // namespace

QString ProxyRouter::routeKey(const QUrl &url)
{
    return QString::fromLatin1(peerKey(url, PeerRole::Service));
}

bool systemLookupsRunning()
{
    return lookupThreads().busy();
}

namespace {

// libproxy's answer: "direct://" or a proxy's address, best first.
ProxyRoutes routesFromLibproxy(const QList<QByteArray> &proxies)
{
    ProxyRoutes routes;
    for (const QByteArray &value : proxies) {
        if (value.startsWith("direct://")) {
            routes.append(ProxyRoute{});
        } else if (auto route = routeFromProxyUrl(value, ProxyRoute::SystemProxy)) {
            routes.append(*route);
        }
    }
    if (routes.isEmpty())
        routes.append(ProxyRoute{});
    return routes;
}

} // namespace

// Where lookup threads hand their answers; it outlives the router, which
// closes it when it goes.
struct ProxyRouter::Inbox
{
    std::mutex mutex;
    ProxyRouter *router = nullptr;
};

ProxyRouter::ProxyRouter(QObject *parent)
    : QObject(parent)
    , m_inbox(std::make_shared<Inbox>())
{
    m_inbox->router = this;
}

ProxyRouter::~ProxyRouter()
{
    std::lock_guard lock(m_inbox->mutex);
    m_inbox->router = nullptr;
    // Before the members their handlers use.
    qDeleteAll(m_processes);
}

void ProxyRouter::setLookupProgram(const QString &program, const QStringList &arguments)
{
    m_lookupProgram = program;
    m_lookupArguments = arguments;
}

bool ProxyRouter::usesLookupProcess() const
{
    return !m_systemLookup;
}

void ProxyRouter::setSystemLifetime(std::optional<std::chrono::milliseconds> lifetime)
{
    m_lifetime = lifetime;
    m_cache.clear();
}

std::optional<ProxyRoutes> ProxyRouter::knownRoutes(const QUrl &url)
{
    if (!m_config.host.isEmpty())
        return ProxyRoutes{configRoute(m_config)};
    if (kReadsProxyVariables) {
        if (auto routes = routesFromVariables(url, [](const char *name) { return qgetenv(name); }))
            return routes;
    }
    // Nothing for the desktop's lookup to read: its answer would be
    // "direct", and asking it would start a process for nothing.
    if (usesLookupProcess() && m_lookupProgram.isEmpty() && systemLookupHasNothingToRead())
        return ProxyRoutes{ProxyRoute{}};
    const auto it = m_cache.constFind(routeKey(url));
    if (it == m_cache.cend())
        return std::nullopt;
    if (it->expires && *it->expires <= m_clock())
        return std::nullopt;
    return reachableFirst(it->routes);
}

QString ProxyRouter::describe(const QUrl &url)
{
    std::optional<ProxyRoutes> routes = knownRoutes(url);
    // The desktop's answer, not config.ini's or the proxy variables'.
    const bool fromSystem = m_config.host.isEmpty()
        && !routesFromVariables(url, [](const char *name) { return qgetenv(name); });
    if (!routes) {
        resolve(url, this, [](const ProxyRoutes &) {});
        if (const auto it = m_cache.constFind(routeKey(url)); it != m_cache.cend())
            routes = reachableFirst(it->routes);
    }
    if (!routes) {
        const auto failure = m_failures.constFind(routeKey(url));
        return failure != m_failures.cend() ? *failure : routesNotKnownYetMessage();
    }
    const ProxyRoute &first = routes->first();
    // libproxy answers "direct" for a script that failed (threw, returned
    // nothing a proxy list can be read from, could not be fetched) just as
    // for one that said DIRECT, and WinHTTP falls back to the static
    // settings: the sentence names the script and both.
    const QString script = fromSystem ? proxyScript(url) : QString();
    if (first.kind == ProxyRoute::Direct && !script.isEmpty())
        return scriptAnsweredDirectMessage(script);
    return routeDescription(first);
}

void ProxyRouter::resolve(const QUrl &url, QObject *context, Answer answer)
{
    if (auto routes = knownRoutes(url)) {
        answer(*routes);
        return;
    }
    const QString key = routeKey(url);
    const bool running = m_waiting.contains(key);
    Lookup &lookup = m_waiting[key];
    lookup.waiters.append({context, std::move(answer)});
    // A lookup stuck past the limit on a thread (a proxy script that never
    // returns, say) is left to it; whichever answer comes first is taken.
    // A lookup process is ended at the limit, its lookup with it.
    if (!running || m_clock() - lookup.started >= m_lookupLimit)
        ask(url, key);
}

void ProxyRouter::resolveAfresh(const QUrl &url, QObject *context, Answer answer)
{
    const QString key = routeKey(url);
    m_cache.remove(key);
    if (auto routes = knownRoutes(url)) {
        answer(*routes);
        return;
    }
    const bool running = m_waiting.contains(key);
    m_waiting[key].waiters.append({context, std::move(answer)});
    if (!running)
        ask(url, key, true);
}

void ProxyRouter::noteScript(const QString &key, const QString &script)
{
    if (script.isEmpty()) {
        m_scripts.remove(key);
        return;
    }
    if (m_scripts.size() > 256)
        m_scripts.clear();
    m_scripts.insert(key, script);
}

ProxyLookupProcess *ProxyRouter::idleProcess(bool fresh)
{
    const auto now = m_clock();
    for (ProxyLookupProcess *process : QList(m_processes)) {
        if (process->isBusy())
            continue;
        // libproxy keeps the proxy script it fetched for the process's
        // life: past the answer's lifetime a new process reads it afresh.
        const bool old = m_lifetime && now - process->made() >= *m_lifetime;
        if (fresh || old || !process->isUsable()) {
            dropProcess(process);
            continue;
        }
        return process;
    }
    // Beside the program, where it is installed and built.
    const QString program = !m_lookupProgram.isEmpty()
        ? m_lookupProgram
#ifdef ORNIKA_LOOKUP_FILE
        : QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(ORNIKA_LOOKUP_FILE));
#else
        : QString();
#endif
    auto *process = new ProxyLookupProcess(program, m_lookupArguments, now, this);
    m_processes.append(process);
    return process;
}

void ProxyRouter::dropProcess(ProxyLookupProcess *process)
{
    m_processes.removeOne(process);
    process->deleteLater();
}

void ProxyRouter::askProcess(const QUrl &url, const QString &key, bool fresh)
{
    ProxyLookupProcess *process = idleProcess(fresh);
    m_waiting[key].process = process;
    process->lookUp(url, m_lookupLimit, {
        .scriptFound = [this, key](const QString &script) { noteScript(key, script); },
        .answered = [this, key, process](const QList<QByteArray> &proxies) {
            // One process is kept for the next lookup; another that answered
            // beside it goes.
            for (ProxyLookupProcess *other : QList(m_processes)) {
                if (other != process && !other->isBusy())
                    dropProcess(other);
            }
            m_failures.remove(key);
            learned(key, routesFromLibproxy(proxies));
        },
        .failed = [this, key, process](const QString &why) {
            dropProcess(process);
            if (m_failures.size() > 256)
                m_failures.clear();
            m_failures.insert(key, proxyLookupMessage(why));
            learned(key, {});
        },
        .stuck = [this, key, process] {
            dropProcess(process);
            // Its waiters end at their own limits; the next request asks afresh.
            if (const auto it = m_waiting.constFind(key); it != m_waiting.cend() && it->process == process)
                m_waiting.remove(key);
        },
    });
}

void ProxyRouter::ask(const QUrl &url, const QString &key, bool fresh)
{
    m_waiting[key].started = m_clock();
    if (usesLookupProcess()) {
        askProcess(url, key, fresh);
        return;
    }
    const auto scriptFound = [inbox = m_inbox, key](const QString &script) {
        std::lock_guard lock(inbox->mutex);
        if (ProxyRouter *router = inbox->router)
            QMetaObject::invokeMethod(router, [router, key, script] { router->noteScript(key, script); },
                                      Qt::QueuedConnection);
    };
    lookupThreads().post({url, m_systemLookup, m_scriptLookup, scriptFound,
                          [inbox = m_inbox, key](const ProxyRoutes &routes) {
        std::lock_guard lock(inbox->mutex);
        if (ProxyRouter *router = inbox->router)
            QMetaObject::invokeMethod(router, [router, key, routes] { router->learned(key, routes); },
                                      Qt::QueuedConnection);
    }});
}

void ProxyRouter::markUnreachable(const ProxyRoute &route)
{
    if (route.kind == ProxyRoute::Direct)
        return;
    if (m_unreachableUntil.size() > 256)
        m_unreachableUntil.clear();
    m_unreachableUntil.insert(route.curlProxy, m_clock() + kUnreachablePause);
}

ProxyRoutes ProxyRouter::reachableFirst(const ProxyRoutes &routes)
{
    const auto now = m_clock();
    ProxyRoutes first, last;
    for (const ProxyRoute &route : routes) {
        const auto it = m_unreachableUntil.constFind(route.curlProxy);
        const bool skipped = route.kind != ProxyRoute::Direct && it != m_unreachableUntil.cend() && *it > now;
        (skipped ? last : first).append(route);
    }
    return first + last;
}

void ProxyRouter::learned(const QString &key, const ProxyRoutes &routes)
{
    // An empty list is a lookup that failed, told to the waiters, not kept.
    if (!routes.isEmpty() && (!m_lifetime || m_lifetime->count() > 0)) {
        if (m_cache.size() > 256)
            m_cache.clear();
        std::optional<std::chrono::steady_clock::time_point> expires;
        if (m_lifetime)
            expires = m_clock() + *m_lifetime;
        m_cache.insert(key, {routes, expires});
    }
    const QList<Waiter> waiters = m_waiting.take(key).waiters;
    for (const Waiter &waiter : waiters) {
        if (waiter.context)
            waiter.answer(routes);
    }
}
