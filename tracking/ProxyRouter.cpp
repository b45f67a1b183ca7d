#include "ProxyRouter.h"

#include "PeerAddress.h"
#include "SystemProxyQuery.h"
#include "TransferFailure.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Lookup threads. They live until the process ends and are never joined, so
// a lookup stuck in a proxy script holds neither a check nor the exit; a new
// thread takes the next lookup when every thread is busy.

struct LookupJob
{
    QUrl url;
    ProxyRouter::SystemLookup lookup; // systemProxyRoutes when empty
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
        if (m_idle == 0 && m_threads < kMaxThreads) {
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
            const QString script = job.script ? job.script(job.url) : systemProxyScript(job.url);
            job.scriptFound(script);
            job.done(job.lookup ? job.lookup(job.url) : systemProxyRoutes(job.url));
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
    if (!routes)
        return routesNotKnownYetMessage();
    const ProxyRoute &first = routes->first();
    // libproxy answers "direct" for a script that failed (threw, returned
    // nothing a proxy list can be read from, could not be fetched) just as
    // for one that said DIRECT: the sentence names the script and both.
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
    // A lookup stuck past the limit (a proxy script that never returns, say)
    // is left to its thread; whichever answer comes first is taken.
    if (!running || m_clock() - lookup.started >= m_lookupLimit)
        ask(url, key);
}

void ProxyRouter::ask(const QUrl &url, const QString &key)
{
    m_waiting[key].started = m_clock();
    const auto scriptFound = [inbox = m_inbox, key](const QString &script) {
        std::lock_guard lock(inbox->mutex);
        if (ProxyRouter *router = inbox->router)
            QMetaObject::invokeMethod(router, [router, key, script] {
                if (script.isEmpty()) {
                    router->m_scripts.remove(key);
                    return;
                }
                if (router->m_scripts.size() > 256)
                    router->m_scripts.clear();
                router->m_scripts.insert(key, script);
            }, Qt::QueuedConnection);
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
    if (!m_lifetime || m_lifetime->count() > 0) {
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
