#include "ProxyRouter.h"

#include "ProxyEnvironment.h"
#include "TrackingHttpClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <mutex>
#include <map>

using namespace Qt::StringLiterals;

// How requests find their way: the proxy variables read as curl reads them,
// when they name a proxy, and the proxy from config.ini.
class TestRouting final : public QObject
{
    Q_OBJECT

private slots:
    // The router's own tests must not meet the desktop's proxy variables.
    void initTestCase() { scrubProxyEnvironment(); }
    void readsProxyVariablesAsCurlDoes_data();
    void readsProxyVariablesAsCurlDoes();
    void marksASchemeItCannotSpeak_data();
    void marksASchemeItCannotSpeak();
    void readsProxyVariablesOffWindowsOnly_data();
    void readsProxyVariablesOffWindowsOnly();
    void exemptsHostsAsCurlDoes_data();
    void exemptsHostsAsCurlDoes();
    void namesTheConfigProxy_data();
    void namesTheConfigProxy();
    void putsAnUnreachableProxyLastForAWhile();
    void asksAfreshAfterAStuckLookup();
    void describeAsksAgainOnceItsAnswerExpired();
    void keepsTheSystemsAnswerForItsLifetime_data();
    void keepsTheSystemsAnswerForItsLifetime();
    void oneLookupAnswersEveryWaiter();
    void routerGoesWhileALookupRuns();
    void describesWhatTheProxyScriptDecided_data();
    void describesWhatTheProxyScriptDecided();
#ifndef Q_OS_WIN
    // The lookup process (ornika-proxy-lookup's part played by sh).
    void endsAStuckLookupProcessAtItsLimit();
    void asksBesideAStuckLookup();
    void startsALookupProcessAfreshAfterTheLifetime_data();
    void startsALookupProcessAfreshAfterTheLifetime();
#endif
    void namesAMissingLookupProgram();
};

using Variables = std::map<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(Variables)

void TestRouting::readsProxyVariablesAsCurlDoes_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("url");
    // What libcurl is handed; "-" for no answer from the variables at all.
    QTest::addColumn<QByteArray>("curlProxy");
    QTest::addColumn<QString>("name");

    const QString http = u"http://www.ornika.ru/tracking.php?id=1"_s;
    const QString https = u"https://www.ornika.ru/tracking.php?id=1"_s;
    QTest::newRow("none set") << Variables{} << http << "-"_ba << QString();
    QTest::newRow("proxy script: the desktop lookup's")
        << Variables{{"http_proxy", "pac+http://127.0.0.1:9/wpad.dat"}} << http << "-"_ba << QString();
    QTest::newRow("http_proxy") << Variables{{"http_proxy", "http://127.0.0.1:3128"}} << http
                                << "http://127.0.0.1:3128"_ba << u"127.0.0.1:3128"_s;
    QTest::newRow("no scheme means http") << Variables{{"http_proxy", "127.0.0.1:3128"}} << http
                                          << "http://127.0.0.1:3128"_ba << u"127.0.0.1:3128"_s;
    QTest::newRow("no port means 1080") << Variables{{"http_proxy", "proxy.local"}} << http
                                        << "http://proxy.local:1080"_ba << u"proxy.local:1080"_s;
    QTest::newRow("HTTP_PROXY is not read") << Variables{{"HTTP_PROXY", "http://127.0.0.1:3128"}} << http
                                            << ""_ba << QString();
    QTest::newRow("https_proxy for https") << Variables{{"http_proxy", "a:1"}, {"https_proxy", "b:2"}} << https
                                           << "http://b:2"_ba << u"b:2"_s;
    QTest::newRow("HTTPS_PROXY") << Variables{{"HTTPS_PROXY", "b:2"}} << https << "http://b:2"_ba << u"b:2"_s;
    QTest::newRow("http_proxy not for https") << Variables{{"http_proxy", "a:1"}} << https << ""_ba << QString();
    QTest::newRow("all_proxy") << Variables{{"all_proxy", "socks5h://127.0.0.1:1080"}} << http
                               << "socks5h://127.0.0.1:1080"_ba << u"127.0.0.1:1080"_s;
    QTest::newRow("ALL_PROXY for https") << Variables{{"ALL_PROXY", "c:3"}} << https << "http://c:3"_ba << u"c:3"_s;
    QTest::newRow("scheme's own before all_proxy") << Variables{{"http_proxy", "a:1"}, {"all_proxy", "c:3"}} << http
                                                   << "http://a:1"_ba << u"a:1"_s;
    QTest::newRow("no_proxy=*") << Variables{{"http_proxy", "a:1"}, {"no_proxy", "*"}} << http << ""_ba << QString();
    QTest::newRow("no_proxy covers subdomains") << Variables{{"http_proxy", "a:1"}, {"no_proxy", "ornika.ru"}}
                                                << http << ""_ba << QString();
    QTest::newRow("NO_PROXY with a leading dot") << Variables{{"http_proxy", "a:1"}, {"NO_PROXY", "x.org, .ornika.ru"}}
                                                 << http << ""_ba << QString();
    QTest::newRow("no_proxy elsewhere") << Variables{{"http_proxy", "a:1"}, {"no_proxy", "rnika.ru,localhost"}}
                                        << http << "http://a:1"_ba << u"a:1"_s;
    // Naming no proxy, a lone no_proxy leaves the others to the desktop's.
    QTest::newRow("lone NO_PROXY elsewhere: the desktop's") << Variables{{"NO_PROXY", "localhost"}} << http << "-"_ba
                                                            << QString();
    QTest::newRow("lone no_proxy for https elsewhere") << Variables{{"no_proxy", "127.0.0.1,.local"}} << https
                                                       << "-"_ba << QString();
    QTest::newRow("lone no_proxy covering the host") << Variables{{"no_proxy", "ornika.ru"}} << http << ""_ba
                                                     << QString();
    QTest::newRow("IPv6 proxy") << Variables{{"http_proxy", "http://[::1]:3128"}} << http
                                << "http://[::1]:3128"_ba << u"[::1]:3128"_s;
    QTest::newRow("https:// proxy") << Variables{{"http_proxy", "https://127.0.0.1:3129"}} << http
                                    << "https://127.0.0.1:3129"_ba << u"127.0.0.1:3129"_s;
    QTest::newRow("https:// proxy, port 443") << Variables{{"https_proxy", "HTTPS://Proxy.Local"}} << https
                                              << "https://proxy.local:443"_ba << u"proxy.local:443"_s;
}

void TestRouting::readsProxyVariablesAsCurlDoes()
{
    QFETCH(Variables, variables);
    QFETCH(QString, url);
    QFETCH(QByteArray, curlProxy);
    QFETCH(QString, name);

    const auto routes = routesFromVariables(QUrl(url), [&](const char *n) {
        const auto it = variables.find(n);
        return it == variables.end() ? QByteArray() : it->second;
    });
    if (curlProxy == "-") {
        QVERIFY(!routes);
        return;
    }
    QVERIFY(routes);
    QCOMPARE(routes->size(), 1);
    QCOMPARE(routes->first().curlProxy, curlProxy);
    QCOMPARE(routes->first().name, name);
    QCOMPARE(routes->first().kind, curlProxy.isEmpty() ? ProxyRoute::Direct : ProxyRoute::SystemProxy);
}

void TestRouting::marksASchemeItCannotSpeak_data()
{
    QTest::addColumn<Variables>("variables");
    QTest::addColumn<QString>("scheme"); // empty: a proxy libcurl is handed
    QTest::addColumn<QString>("namedBy");
    QTest::addColumn<QString>("name");

    QTest::newRow("ftp:// in http_proxy") << Variables{{"http_proxy", "ftp://clerk:secret@proxy.local:21"}} << u"ftp"_s
                                          << u"http_proxy"_s << u"ftp://proxy.local:21"_s;
    QTest::newRow("socks6:// in ALL_PROXY") << Variables{{"ALL_PROXY", "SOCKS6://127.0.0.1:1080"}} << u"socks6"_s
                                            << u"ALL_PROXY"_s << u"socks6://127.0.0.1:1080"_s;
    QTest::newRow("https://") << Variables{{"http_proxy", "https://127.0.0.1:3129"}} << QString() << QString()
                              << u"127.0.0.1:3129"_s;
    QTest::newRow("socks://, libproxy's SOCKS") << Variables{{"http_proxy", "socks://127.0.0.1:1080"}} << QString()
                                                << QString() << u"127.0.0.1:1080"_s;
}

void TestRouting::marksASchemeItCannotSpeak()
{
    QFETCH(Variables, variables);
    QFETCH(QString, scheme);
    QFETCH(QString, namedBy);
    QFETCH(QString, name);

    const auto routes = routesFromVariables(QUrl(u"http://www.ornika.ru/tracking.php?id=1"_s), [&](const char *n) {
        const auto it = variables.find(n);
        return it == variables.end() ? QByteArray() : it->second;
    });
    QVERIFY(routes);
    QCOMPARE(routes->size(), 1);
    QCOMPARE(routes->first().kind, ProxyRoute::SystemProxy);
    QCOMPARE(routes->first().unsupportedScheme, scheme);
    QCOMPARE(routes->first().namedBy, namedBy);
    QCOMPARE(routes->first().name, name);
    QVERIFY(!routes->first().name.contains(u"secret"_s));
}

void TestRouting::readsProxyVariablesOffWindowsOnly_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    // Where a request goes off Windows; on Windows always where the system says.
    QTest::addColumn<QByteArray>("elsewhere");

    QTest::newRow("http_proxy") << "http_proxy"_ba << "127.0.0.1:3128"_ba << "http://127.0.0.1:3128"_ba;
    // Set, so the desktop is not asked, and ignored, as by curl.
    QTest::newRow("HTTP_PROXY") << "HTTP_PROXY"_ba << "127.0.0.1:3128"_ba << ""_ba;
    QTest::newRow("ALL_PROXY") << "ALL_PROXY"_ba << "127.0.0.1:1081"_ba << "http://127.0.0.1:1081"_ba;
    QTest::newRow("no_proxy covering the host") << "no_proxy"_ba << "ornika.ru"_ba << ""_ba;
}

// The variables as the router meets them in its own process.
void TestRouting::readsProxyVariablesOffWindowsOnly()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, elsewhere);

    for (const char *name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"})
        qunsetenv(name);
    qputenv(variable.constData(), value);
    const auto unset = qScopeGuard([&] { qunsetenv(variable.constData()); });
    ProxyRouter router;
    const ProxyRoute system = *routeFromProxyUrl("127.0.0.1:8080", ProxyRoute::SystemProxy);
    router.setSystemLookup([system](const QUrl &) { return ProxyRoutes{system}; });
    std::optional<ProxyRoutes> answer;
    router.resolve(QUrl(u"http://www.ornika.ru/tracking.php?id=1"_s), this,
                   [&](const ProxyRoutes &routes) { answer = routes; });
    QTRY_VERIFY(answer);
    QCOMPARE(answer->size(), 1);
#ifdef Q_OS_WIN
    QCOMPARE(answer->first(), system);
#else
    QCOMPARE(answer->first().curlProxy, elsewhere);
#endif
}

void TestRouting::exemptsHostsAsCurlDoes_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<bool>("exempt");

    QTest::newRow("exact") << u"ornika.ru"_s << "ornika.ru"_ba << true;
    QTest::newRow("case") << u"WWW.Ornika.RU"_s << "ornika.ru"_ba << true;
    QTest::newRow("suffix only at a dot") << u"notornika.ru"_s << "ornika.ru"_ba << false;
    QTest::newRow("star among others") << u"x.y"_s << "a.b, *"_ba << true;
    QTest::newRow("star inside a name is a name") << u"x.y"_s << "*.y"_ba << false;
    QTest::newRow("IPv4 address") << u"127.0.0.1"_s << "127.0.0.1"_ba << true;
    QTest::newRow("IPv4 range") << u"10.1.2.3"_s << "10.0.0.0/8"_ba << true;
    QTest::newRow("outside the range") << u"11.1.2.3"_s << "10.0.0.0/8"_ba << false;
    QTest::newRow("IPv6 address") << u"::1"_s << "[::1]"_ba << true;
    QTest::newRow("IPv6 range") << u"fd00::5"_s << "fd00::/8"_ba << true;
    QTest::newRow("empty list") << u"ornika.ru"_s << ""_ba << false;
}

void TestRouting::exemptsHostsAsCurlDoes()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, noProxy);
    QFETCH(bool, exempt);
    QCOMPARE(exemptFromProxy(host, noProxy), exempt);
}

void TestRouting::namesTheConfigProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("curlProxy");
    QTest::addColumn<QString>("name");

    QTest::newRow("name") << u"proxy.local"_s << "http://proxy.local:3128"_ba << u"proxy.local:3128"_s;
    QTest::newRow("IPv6 bare") << u"::1"_s << "http://[::1]:3128"_ba << u"[::1]:3128"_s;
    QTest::newRow("IPv6 in brackets") << u"[::1]"_s << "http://[::1]:3128"_ba << u"[::1]:3128"_s;
    QTest::newRow("Cyrillic name") << u"прокси.рф"_s << "http://xn--h1adldfi.xn--p1ai:3128"_ba << u"прокси.рф:3128"_s;
}

void TestRouting::namesTheConfigProxy()
{
    QFETCH(QString, host);
    QFETCH(QByteArray, curlProxy);
    QFETCH(QString, name);
    const ProxyRoute route = configRoute({host, 3128, u"clerk"_s, u"secret"_s, {}});
    QCOMPARE(route.kind, ProxyRoute::ConfigProxy);
    QCOMPARE(route.curlProxy, curlProxy);
    QCOMPARE(route.name, name);
    QVERIFY(!route.curlProxy.contains("secret"));
}

void TestRouting::putsAnUnreachableProxyLastForAWhile()
{
    using namespace std::chrono_literals;
    ProxyRouter router;
    std::chrono::steady_clock::time_point now{};
    router.setClock([&] { return now; });
    const ProxyRoute dead = *routeFromProxyUrl("127.0.0.1:1", ProxyRoute::SystemProxy);
    const ProxyRoute live = *routeFromProxyUrl("127.0.0.1:2", ProxyRoute::SystemProxy);
    const ProxyRoutes script{dead, live, ProxyRoute{}};

    router.markUnreachable(dead);
    QCOMPARE(router.reachableFirst(script), (ProxyRoutes{live, ProxyRoute{}, dead}));
    QCOMPARE(router.reachableFirst({dead}), ProxyRoutes{dead});
    now += ProxyRouter::kUnreachablePause - 1s;
    QCOMPARE(router.reachableFirst(script), (ProxyRoutes{live, ProxyRoute{}, dead}));
    now += 1s;
    QCOMPARE(router.reachableFirst(script), script);
}

void TestRouting::asksAfreshAfterAStuckLookup()
{
    using namespace std::chrono_literals;
    ProxyRouter router;
    std::chrono::steady_clock::time_point now{};
    router.setClock([&] { return now; });
    router.setLookupLimit(30s);
    // The first lookup hangs, as in a proxy script that never returns.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto hang = std::make_shared<std::promise<void>>();
    const auto guard = qScopeGuard([hang] { hang->set_value(); });
    router.setSystemLookup([calls, released = hang->get_future().share()](const QUrl &) {
        if ((*calls)++ == 0)
            released.wait();
        return ProxyRoutes{ProxyRoute{}};
    });
    const QUrl url(u"http://www.ornika.ru/tracking.php?id=1"_s);
    int answers = 0;
    router.resolve(url, this, [&](const ProxyRoutes &) { ++answers; });
    QTRY_COMPARE(calls->load(), 1);
    router.resolve(url, this, [&](const ProxyRoutes &) { ++answers; });
    QCOMPARE(calls->load(), 1);
    QCOMPARE(answers, 0);

    now += 30s;
    router.resolve(url, this, [&](const ProxyRoutes &) { ++answers; });
    QTRY_COMPARE_WITH_TIMEOUT(answers, 3, 2000);
    QCOMPARE(calls->load(), 2);
}

void TestRouting::describeAsksAgainOnceItsAnswerExpired()
{
    using namespace std::chrono_literals;
    ProxyRouter router;
    std::chrono::steady_clock::time_point now{};
    router.setClock([&] { return now; });
    auto calls = std::make_shared<std::atomic<int>>(0);
    router.setSystemLookup([calls](const QUrl &) {
        ++*calls;
        return ProxyRoutes{*routeFromProxyUrl("127.0.0.1:3128", ProxyRoute::SystemProxy)};
    });
    const QUrl url(u"http://www.ornika.ru/tracking.php?id="_s);
    const QString through = u"Запросы идут через системный прокси-сервер: 127.0.0.1:3128"_s;

    QCOMPARE(router.describe(url), u"Системная настройка прокси-сервера ещё не ответила, куда идут запросы"_s);
    QTRY_COMPARE(router.describe(url), through);
    QCOMPARE(calls->load(), 1);
    // Expired: still told, and asked again.
    now += ProxyRouter::kDefaultLifetime;
    QCOMPARE(router.describe(url), through);
    QTRY_COMPARE(calls->load(), 2);
}

namespace {

// A desktop lookup that blocks until released, counting its calls.
struct HeldLookup
{
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::promise<void>> hold = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = hold->get_future().share();
    std::shared_ptr<std::once_flag> once = std::make_shared<std::once_flag>();

    ProxyRouter::SystemLookup lookup() const
    {
        return [calls = calls, released = released](const QUrl &) {
            ++*calls;
            released.wait();
            return ProxyRoutes{*routeFromProxyUrl("127.0.0.1:3128", ProxyRoute::SystemProxy)};
        };
    }
    void release() const { std::call_once(*once, [this] { hold->set_value(); }); }
};

const QUrl kServiceUrl(u"http://www.ornika.ru/tracking.php?id=1"_s);

// The lifetime of the system's answer as the data tables write it, in
// milliseconds: negative for the router's whole life.
std::optional<std::chrono::milliseconds> systemLifetime(qint64 ms)
{
    if (ms < 0)
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

} // namespace

void TestRouting::keepsTheSystemsAnswerForItsLifetime_data()
{
    using namespace std::chrono_literals;
    QTest::addColumn<qint64>("lifetimeMs"); // negative: for the router's whole life
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<int>("lookups");

    QTest::newRow("within its lifetime") << qint64(30'000) << qint64(29'999) << 1;
    QTest::newRow("expired") << qint64(30'000) << qint64(30'000) << 2;
    QTest::newRow("kept for life") << qint64(-1) << qint64(10 * 3600'000) << 1;
    QTest::newRow("never kept") << qint64(0) << qint64(0) << 2;
}

void TestRouting::keepsTheSystemsAnswerForItsLifetime()
{
    QFETCH(qint64, lifetimeMs);
    QFETCH(qint64, laterMs);
    QFETCH(int, lookups);

    ProxyRouter router;
    std::chrono::steady_clock::time_point now{};
    router.setClock([&] { return now; });
    router.setSystemLifetime(systemLifetime(lifetimeMs));
    const HeldLookup held;
    held.release();
    router.setSystemLookup(held.lookup());

    int answers = 0;
    router.resolve(kServiceUrl, this, [&](const ProxyRoutes &) { ++answers; });
    QTRY_COMPARE(answers, 1);
    now += std::chrono::milliseconds(laterMs);
    router.resolve(kServiceUrl, this, [&](const ProxyRoutes &routes) {
        ++answers;
        QCOMPARE(routes.first().name, u"127.0.0.1:3128"_s);
    });
    QTRY_COMPARE(answers, 2);
    QCOMPARE(held.calls->load(), lookups);
}

void TestRouting::oneLookupAnswersEveryWaiter()
{
    ProxyRouter router;
    const HeldLookup held;
    const auto guard = qScopeGuard([&] { held.release(); });
    router.setSystemLookup(held.lookup());

    QList<QString> answered;
    auto gone = std::make_unique<QObject>();
    router.resolve(kServiceUrl, this, [&](const ProxyRoutes &) { answered += u"first"_s; });
    router.resolve(kServiceUrl, gone.get(), [&](const ProxyRoutes &) { answered += u"gone"_s; });
    // The same scheme, host and port: the same answer.
    router.resolve(QUrl(u"http://www.ornika.ru/tracking.php?id=2"_s), this,
                   [&](const ProxyRoutes &) { answered += u"second"_s; });
    QTRY_COMPARE(held.calls->load(), 1);
    gone.reset();
    QVERIFY(answered.isEmpty());

    held.release();
    QTRY_COMPARE(answered, (QList<QString>{u"first"_s, u"second"_s}));
    QCOMPARE(held.calls->load(), 1);
    // Another host is asked on its own.
    router.resolve(QUrl(u"http://tracking.example.test/"_s), this, [&](const ProxyRoutes &) { answered += u"other"_s; });
    QTRY_COMPARE(answered.size(), 3);
    QCOMPARE(held.calls->load(), 2);
}

void TestRouting::routerGoesWhileALookupRuns()
{
    const HeldLookup held;
    int answers = 0;
    {
        ProxyRouter router;
        router.setSystemLookup(held.lookup());
        router.resolve(kServiceUrl, this, [&](const ProxyRoutes &) { ++answers; });
        QTRY_COMPARE(held.calls->load(), 1);
    }
    // The lookup's thread ends after the router; its answer goes nowhere.
    held.release();
    QTRY_VERIFY(!systemLookupsRunning());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(answers, 0);
}

void TestRouting::describesWhatTheProxyScriptDecided_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("answer"); // empty: direct
    QTest::addColumn<QString>("sentence");

    const QString pac = u"http://127.0.0.1:8080/wpad.dat"_s;
    // libproxy answers a script that threw or returned garbage with
    // "direct", as it answers DIRECT.
    QTest::newRow("a script's direct") << pac << QByteArray()
                                       << u"Запросы идут напрямую, без прокси-сервера: так ответил сценарий "
                                          "автоматической настройки (PAC) http://127.0.0.1:8080/wpad.dat, или он не "
                                          "сработал (не загрузился, завершился ошибкой или вернул непонятный ответ)"_s;
    QTest::newRow("a script's proxy") << pac << "127.0.0.1:3128"_ba
                                      << u"Запросы идут через системный прокси-сервер: 127.0.0.1:3128"_s;
    QTest::newRow("no script") << QString() << QByteArray() << u"Запросы идут напрямую, без прокси-сервера"_s;
}

void TestRouting::describesWhatTheProxyScriptDecided()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, answer);
    QFETCH(QString, sentence);

    ProxyRouter router;
    router.setScriptLookup([script](const QUrl &) { return script; });
    router.setSystemLookup([answer](const QUrl &) {
        return answer.isEmpty() ? ProxyRoutes{ProxyRoute{}}
                                : ProxyRoutes{*routeFromProxyUrl(answer, ProxyRoute::SystemProxy)};
    });
    const QUrl url(u"http://www.ornika.ru/tracking.php?id="_s);
    router.describe(url);
    QTRY_COMPARE(router.describe(url), sentence);
}

#ifndef Q_OS_WIN
namespace {

// A lookup program in sh that speaks ornika-proxy-lookup's lines: for each
// address, "script …" and then "proxies …" as the body has it (which sees
// the address in $u); or it never answers an address that contains "stuck",
// writing its process id to the file named by $STUCK_PID first.
QStringList fakeLookup(const QString &body)
{
    return {u"-c"_s, u"while read u; do echo 'script http://127.0.0.1:9/wpad.dat'; case $u in *stuck*) "
                     "echo $$ > \"$STUCK_PID\"; exec sleep 600;; esac; "_s + body + u"; done"_s};
}

QByteArray readPid(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

bool processRuns(const QByteArray &pid)
{
    return !pid.isEmpty() && QFileInfo::exists(u"/proc/"_s + QString::fromLatin1(pid));
}

} // namespace

void TestRouting::endsAStuckLookupProcessAtItsLimit()
{
    using namespace std::chrono_literals;
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"pid"_s);
    qputenv("STUCK_PID", QFile::encodeName(pidFile));
    ProxyRouter router;
    router.setLookupLimit(300ms);
    router.setLookupProgram(u"/bin/sh"_s, fakeLookup(u"echo 'proxies http://127.0.0.1:3128'"_s));
    const QUrl stuck(u"http://stuck.example.test/tracking.php?id=1"_s);
    int answers = 0;
    router.resolve(stuck, this, [&](const ProxyRoutes &) { ++answers; });
    QTRY_VERIFY(processRuns(readPid(pidFile)));
    const QByteArray pid = readPid(pidFile);
    // Killed at the limit; its waiters end at their own.
    QTRY_VERIFY(!processRuns(pid));
    QCOMPARE(answers, 0);
    // The script it was running is still named.
    QCOMPARE(router.proxyScript(stuck), u"http://127.0.0.1:9/wpad.dat"_s);
    std::optional<ProxyRoutes> answer;
    const QUrl other(u"http://www.ornika.ru/tracking.php?id=1"_s);
    router.resolve(other, this, [&](const ProxyRoutes &routes) { answer = routes; });
    QTRY_VERIFY(answer);
    QCOMPARE(answer->first().name, u"127.0.0.1:3128"_s);
}

void TestRouting::asksBesideAStuckLookup()
{
    QTemporaryDir dir;
    const QString pidFile = dir.filePath(u"pid"_s);
    qputenv("STUCK_PID", QFile::encodeName(pidFile));
    ProxyRouter router;
    router.setLookupProgram(u"/bin/sh"_s, fakeLookup(u"echo 'proxies http://127.0.0.1:3128'"_s));
    router.resolve(QUrl(u"http://stuck.example.test/"_s), this, [](const ProxyRoutes &) {});
    QTRY_VERIFY(QFileInfo::exists(pidFile));
    std::optional<ProxyRoutes> answer;
    router.resolve(QUrl(u"http://www.ornika.ru/tracking.php?id=1"_s), this,
                   [&](const ProxyRoutes &routes) { answer = routes; });
    QTRY_VERIFY(answer);
    QCOMPARE(answer->first().name, u"127.0.0.1:3128"_s);
}

void TestRouting::startsALookupProcessAfreshAfterTheLifetime_data()
{
    QTest::addColumn<qint64>("lifetimeMs"); // negative: for the router's whole life
    QTest::addColumn<qint64>("laterMs");
    QTest::addColumn<bool>("afresh");       // resolveAfresh, else another address
    QTest::addColumn<bool>("newProcess");

    QTest::newRow("within the lifetime") << qint64(30'000) << qint64(29'999) << false << false;
    QTest::newRow("after the lifetime") << qint64(30'000) << qint64(30'000) << false << true;
    QTest::newRow("kept for life") << qint64(-1) << qint64(10 * 3600'000) << false << false;
    QTest::newRow("asked afresh") << qint64(30'000) << qint64(0) << true << true;
}

void TestRouting::startsALookupProcessAfreshAfterTheLifetime()
{
    QFETCH(qint64, lifetimeMs);
    QFETCH(qint64, laterMs);
    QFETCH(bool, afresh);
    QFETCH(bool, newProcess);

    ProxyRouter router;
    std::chrono::steady_clock::time_point now{};
    router.setClock([&] { return now; });
    router.setSystemLifetime(systemLifetime(lifetimeMs));
    // Each process names a proxy of its own.
    router.setLookupProgram(u"/bin/sh"_s, fakeLookup(u"echo \"proxies http://p$$.example.test:3128\""_s));
    QString first, second;
    router.resolve(kServiceUrl, this, [&](const ProxyRoutes &routes) { first = routes.first().name; });
    QTRY_VERIFY(!first.isEmpty());
    now += std::chrono::milliseconds(laterMs);
    const auto answer = [&](const ProxyRoutes &routes) { second = routes.first().name; };
    if (afresh)
        router.resolveAfresh(kServiceUrl, this, answer);
    else
        router.resolve(QUrl(u"http://tracking.example.test/"_s), this, answer);
    QTRY_VERIFY(!second.isEmpty());
    QCOMPARE(second != first, newProcess);
}

#endif

void TestRouting::namesAMissingLookupProgram()
{
    const QString missing = QDir(QCoreApplication::applicationDirPath()).filePath(u"no-such-ornika-proxy-lookup"_s);
    const QString message = u"Не удалось узнать системную настройку прокси-сервера (нет файла %1). Переустановите "
                            "программу. Проверка не выполнена."_s.arg(QDir::toNativeSeparators(missing));
    TrackingHttpClient client;
    client.router().setLookupProgram(missing);
    TrackingRequest request(client);
    QSignalSpy errors(&request, &TrackingRequest::requestError);
    // Nothing is sent: the check ends before.
    request.get(QUrl(u"http://127.0.0.1:9/tracking.php?id=RA123456789RU"_s));
    QVERIFY(errors.wait());
    QCOMPARE(errors.first().first().toString(), message);
    QCOMPARE(client.router().describe(QUrl(u"http://127.0.0.1:9/tracking.php?id="_s)), message);
    // Again, the same way.
    request.get(QUrl(u"http://127.0.0.1:9/tracking.php?id=RA123456789RU"_s));
    QVERIFY(errors.wait());
    QCOMPARE(errors.at(1).first().toString(), message);
}
QTEST_GUILESS_MAIN(TestRouting)
#include "tst_routing.moc"
