#include "CheckRunner.h"
#include "ChildProcesses.h"
#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "ProxyEnvironment.h"
#include "QueryAddress.h"
#include "SystemProxyInRegistry.h"
#include "TrackingHttpClient.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// The desktop's lookup as the programs make it, through ornika-proxy-lookup
// beside them (here beside the test): the system's own proxy settings,
// WinHTTP's on Windows and libproxy's on Linux, and the proxy script they
// name, served from 127.0.0.1.
class TestLookup final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { scrubProxyEnvironment(); }
    void stuckScriptCostsOneCheckAndTheMendedOneIsFollowed();
};

namespace {

const QString kHelper = u"ornika-proxy-lookup"_s
#ifdef Q_OS_WIN
                        u".exe"
#endif
    ;

QList<qint64> helpers()
{
    return childProcesses(QCoreApplication::applicationPid(), kHelper);
}

// The system's proxy script, at url, for as long as it lives.
class SystemScript final
{
public:
    explicit SystemScript(const QString &url)
#ifdef Q_OS_WIN
        : m_registry({{}, {}, url})
#endif
    {
#ifndef Q_OS_WIN
        qputenv("http_proxy", "pac+" + url.toUtf8());
#endif
    }
    ~SystemScript()
    {
#ifndef Q_OS_WIN
        qunsetenv("http_proxy");
#endif
    }
    Q_DISABLE_COPY_MOVE(SystemScript)

    bool set() const
    {
#ifdef Q_OS_WIN
        return m_registry.written();
#else
        return true;
#endif
    }

private:
#ifdef Q_OS_WIN
    SystemProxyInRegistry m_registry;
#endif
};

} // namespace

// A proxy script whose FindProxyForURL never returns costs the check that
// met it its limit, and the lookup ends there; once the script is mended,
// the next check asks afresh and goes through the proxy it names.
void TestLookup::stuckScriptCostsOneCheckAndTheMendedOneIsFollowed()
{
    QVERIFY2(QFileInfo::exists(QCoreApplication::applicationDirPath() + u'/' + kHelper), qPrintable(kHelper));
    LoopbackHttpServer proxy, scripts;
    QVERIFY(proxy.listen() && scripts.listen());
    proxy.setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", kJson, R"({"invoice":"MENDED","status":"В пути"})"_ba);
    });
    QByteArray body = "function FindProxyForURL(url, host) {\n    while (true) {}\n}\n";
    // Whether ornika-proxy-lookup, a child of this process, fetched it.
    QList<bool> fetchedByHelper;
    scripts.setHandler([&](const HttpRequest &, HttpResponder &out) {
        fetchedByHelper.append(!helpers().isEmpty());
        out.send(200, "OK", {{"Content-Type"_ba, "application/x-ns-proxy-autoconfig"_ba}}, body);
    });
    const QString script = scripts.origin() + u"/wpad.dat"_s;
    const SystemScript system(script);
    QVERIFY(system.set());

    TrackingHttpClient client;
    client.setTransferTimeout(3s);
    const RequestOutcome hung = runRequest(client, queryUrl(u"http://www.ornika.ru", u"HUNG"), 60'000);
    QCOMPARE(hung.kind, RequestOutcome::Error);
    QCOMPARE(hung.message, u"Системная настройка прокси-сервера не ответила за 3 с: сценарий автоматической "
                           "настройки (PAC) %1 недоступен или завис. Проверка прервана."_s.arg(script));
    QVERIFY(!fetchedByHelper.isEmpty());
    QVERIFY(!fetchedByHelper.contains(false));
    // The lookup that ran the script ended at the limit.
    QTRY_VERIFY_WITH_TIMEOUT(helpers().isEmpty(), 10'000);

    body = "function FindProxyForURL(url, host) {\n    return \"PROXY 127.0.0.1:" + QByteArray::number(proxy.port())
        + "\";\n}\n";
    client.setTransferTimeout(20s);
    const RequestOutcome mended = runRequest(client, queryUrl(u"http://www.ornika.ru", u"MENDED"), 60'000);
    QCOMPARE(mended.message, QString());
    QCOMPARE(mended.kind, RequestOutcome::Completed);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().target, "http://www.ornika.ru/tracking.php?id=MENDED"_ba);
    QVERIFY(!fetchedByHelper.contains(false));
}

QTEST_GUILESS_MAIN(TestLookup)
#include "tst_lookup.moc"
