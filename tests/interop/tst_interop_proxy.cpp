// Both programs through a real squid in front of the PHP shop: the proxy
// from config.ini (with and without sign-in), the system's proxy from
// http_proxy, and a proxy script (PAC) that libproxy runs. The service's
// fixed host goes to squid only, whose own hosts file maps it to 127.0.0.1.

#include "CheckRunner.h"
#include "ConfigEncodings.h"
#include "InteropPrograms.h"
#include "ProxyRouter.h"
#include "QueryAddress.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUrl>

#include <memory>
#include <set>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {


const Squid::User kClerk{u"clerk"_s, u"Kx7-latin-Secr3t"_s};
const Squid::User kCashier{u"кассир"_s, u"пароль-Ёж"_s};
// What libcurl would per-cent-decode, or split at.
const Squid::User kEscaper{u"escaper"_s, u"pa%41ss%2541+:Ж%"_s};

QByteArray rowsOf(const QStringList &ids)
{
    QByteArray all;
    for (const QString &id : ids) {
        const PhpShop::Shipment s = shipment(id);
        if (!all.isEmpty())
            all += '\n';
        all += (u"Номер\t"_s + s.id + u"\nДата отправки\t"_s + s.datetime + u"\nОтправитель\t"_s + s.company
                + u"\nПолучатель\t"_s + s.adress + u"\nСтатус\t"_s + s.status + u"\n"_s)
                   .toUtf8();
    }
    return all;
}

// Accepts connections and then either drops them at once or never says a word.
class MuteProxy final
{
public:
    explicit MuteProxy(bool dropAtOnce)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this, dropAtOnce] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                if (dropAtOnce)
                    socket->close();
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }

private:
    QTcpServer m_server;
};

// What the desktop's lookup answers for url with http_proxy set to value,
// as the programs ask it: through ornika-proxy-lookup.
ProxyRoutes desktopAnswer(const QUrl &url, const QString &value)
{
    qputenv("http_proxy", value.toUtf8());
    ProxyRouter router;
    std::optional<ProxyRoutes> answer;
    QObject context;
    router.resolve(url, &context, [&](const ProxyRoutes &routes) { answer = routes; });
    waitFor([&] { return answer.has_value(); }, 30s);
    qunsetenv("http_proxy");
    return answer.value_or(ProxyRoutes{});
}

} // namespace

class TestInteropProxy final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void signsInToProxy_data();
    void signsInToProxy();
    void namesRejectedSignIn_data();
    void namesRejectedSignIn();
    void namesUnreachableProxy_data();
    void namesUnreachableProxy();
    void sendsOneRequestPerCheckThroughSquid();
    void followsSystemProxy_data();
    void followsSystemProxy();
    void exitsCleanlyUnderProxyScript_data();
    void exitsCleanlyUnderProxyScript();
    void checksTheHttpsProxysCertificate_data();
    void checksTheHttpsProxysCertificate();
    void namesAProxySchemeItCannotSpeak();
    void namesTheScriptThatSentItDirect();
    void namesTheServicesErrorPassedOnBySquid();
    void blamesTheServiceSilentInsideTheTunnel();
    void runsTheProxyScriptOutsideTheProgram();

private:
    // Rows printed, nothing on stderr, and every id went squid → shop once.
    void verifyRoutedThroughSquid(const ProgramRun &run, const QStringList &ids, const QString &user = {});

    PhpShop m_shop;
    Squid m_squid;
    TestCertificates m_certificates;
    std::unique_ptr<Squid> m_tlsSquid;
    QString m_pacUrl;
};

void TestInteropProxy::initTestCase()
{
    QVERIFY2(QFileInfo::exists(kTrack), qPrintable(kTrack));
    QVERIFY2(QFileInfo::exists(kWindow), qPrintable(kWindow));
    QVERIFY(!kService.host().isEmpty());
    QVERIFY(m_shop.start());
    QVERIFY2(m_squid.start(m_shop.port(), kService.host(), {kClerk, kCashier, kEscaper}), qPrintable(m_squid.diagnostics()));

    // The proxy script, served by the shop's web server: the service's host
    // to squid, everything else straight.
    QFile pac(m_shop.docRoot() + u"/proxy.pac"_s);
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write("function FindProxyForURL(url, host) {\n"
              "    if (host == \"" + kService.host().toUtf8() + "\")\n"
              "        return \"PROXY 127.0.0.1:" + QByteArray::number(m_squid.openPort()) + "\";\n"
              "    return \"DIRECT\";\n"
              "}\n");
    pac.close();
    m_pacUrl = m_shop.origin(u"/proxy.pac"_s);
}

void TestInteropProxy::cleanupTestCase()
{
    m_tlsSquid.reset();
    m_squid.stop();
    m_shop.stop();
}

void TestInteropProxy::verifyRoutedThroughSquid(const ProgramRun &run, const QStringList &ids, const QString &user)
{
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, rowsOf(ids));
    QCOMPARE(run.exitCode, 0);
    for (const QString &id : ids) {
        // squid writes its line once the exchange is over on its side.
        QVERIFY(waitFor([&] { return !m_squid.logFor(id).isEmpty(); }, 5s));
        QList<SquidLogEntry> forwarded;
        for (const SquidLogEntry &entry : m_squid.logFor(id)) {
            if (entry.status != 407)
                forwarded << entry;
        }
        QCOMPARE(forwarded.size(), 1);
        QCOMPARE(forwarded[0].status, 200);
        QCOMPARE(forwarded[0].hierarchy, u"FIRSTUP_PARENT"_s);
        QCOMPARE(forwarded[0].user, user);
        QCOMPARE(QUrl(forwarded[0].url).host(), kService.host());
        const QList<QJsonObject> seen = m_shop.requestsFor(id);
        QCOMPARE(seen.size(), 1);
        QVERIFY2(seen[0].value(u"via"_s).toString().contains(u"squid"_s), qPrintable(id));
    }
}

void TestInteropProxy::signsInToProxy_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<ConfigEncoding>("encoding");

    const ConfigEncoding utf8 = ConfigEncoding::Utf8;
    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, Latin name", name) << program << kClerk.name << kClerk.password << utf8;
        QTest::addRow("%s, Cyrillic name", name) << program << kCashier.name << kCashier.password << utf8;
        QTest::addRow("%s, escapes in the password", name) << program << kEscaper.name << kEscaper.password << utf8;
        // As Notepad saves it on a Russian Windows desk.
        for (const auto &[encodingName, encoding] : kConfigEncodings) {
            if (encoding != utf8)
                QTest::addRow("%s, Cyrillic name, config.ini in %s", name, encodingName)
                    << program << kCashier.name << kCashier.password << encoding;
        }
    }
}

void TestInteropProxy::signsInToProxy()
{
    QFETCH(QString, program);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(ConfigEncoding, encoding);

    const QStringList ids{u"SIGN-%1-1"_s.arg(QString::fromUtf8(QTest::currentDataTag())), u"SIGN-%1-2"_s.arg(QString::fromUtf8(QTest::currentDataTag()))};
    m_shop.setShipments({shipment(ids[0]), shipment(ids[1])});
    ProgramCopy copy;
    const QByteArray ini = configIni(m_squid.signInPort(), user, password);
    QVERIFY(copy.make(program, configBytes(QString::fromUtf8(ini), encoding)));
    verifyRoutedThroughSquid(runProgram(copy.path(), ids), ids, user);
}

void TestInteropProxy::namesRejectedSignIn_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");

    const QString rejected = u"Прокси-сервер отклонил имя или пароль из config.ini"_s;
    const QString noUser = u"Прокси-сервер требует имя и пароль, а в config.ini не задан User"_s;
    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, wrong password", name) << program << kClerk.name << u"not-the-password"_s << rejected;
        QTest::addRow("%s, Cyrillic name, wrong password", name) << program << kCashier.name << u"пароль"_s << rejected;
        QTest::addRow("%s, no user name", name) << program << QString() << kClerk.password << noUser;
        // The Windows client would send the first 2047 characters.
        QTest::addRow("%s, password longer than the file's values", name)
            << program << kClerk.name << kClerk.password + QString(2047, u'x')
            << u"Pass в config.ini длиннее 2047 символов, а из файла читаются только первые 2047: обрезанный пароль "
               "прокси-серверу не отправлен. Сократите значение Pass."_s;
    }
}

void TestInteropProxy::namesRejectedSignIn()
{
    QFETCH(QString, program);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);

    const QString id = u"REJECTED-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag()));
    m_shop.setShipments({shipment(id)});
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(m_squid.signInPort(), user, password)));
    const ProgramRun run = runProgram(copy.path(), {id});
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith((id + u": "_s + message).toUtf8()) && run.err.count('\n') == 1,
             run.err.constData());
    QCOMPARE(m_shop.requestsFor(id).size(), 0);
}

void TestInteropProxy::namesUnreachableProxy_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("behaviour");

    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, refuses connections", name) << program << u"refuses"_s;
        QTest::addRow("%s, drops connections", name) << program << u"drops"_s;
    }
    // Waits out the 30-second silence, so once only.
    QTest::newRow("ornika-track, never answers") << kTrack << u"silent"_s;
}

void TestInteropProxy::namesUnreachableProxy()
{
    QFETCH(QString, program);
    QFETCH(QString, behaviour);

    MuteProxy mute(behaviour == u"drops"_s);
    quint16 port = 0;
    if (behaviour == u"refuses"_s) {
        port = freeLoopbackPort();
    } else {
        QVERIFY(mute.listen());
        port = mute.port();
    }
    const QString id = u"UNREACHABLE-%1"_s.arg(behaviour);
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(port)));
    const ProgramRun run = runProgram(copy.path(), {id});
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    QCOMPARE(run.out, QByteArray());
    // A proxy that took the request and stays silent may be waiting on the
    // service: the message does not blame it alone.
    // The service as the build names it (-DORNIKA_SERVICE_URL).
    const QString start = behaviour == u"silent"_s
        ? u"Сервис %1 не ответил через прокси-сервер 127.0.0.1:%2: "_s.arg(kService.host()).arg(port)
        : u"Прокси-сервер 127.0.0.1:%1 недоступен: "_s.arg(port);
    const QByteArray prefix = (id + u": "_s + start).toUtf8();
    QVERIFY2(run.err.startsWith(prefix) && run.err.size() > prefix.size() + 1 && run.err.count('\n') == 1,
             run.err.constData());
}

void TestInteropProxy::sendsOneRequestPerCheckThroughSquid()
{
    constexpr int kChecks = 300;
    QStringList ids;
    QList<PhpShop::Shipment> shipments;
    for (int i = 0; i < kChecks; ++i) {
        ids << u"SQUIDLOAD-%1"_s.arg(i, 4, 10, QLatin1Char('0'));
        shipments << shipment(ids.back());
    }
    m_shop.setShipments(shipments);
    const std::set<QString> wanted(ids.begin(), ids.end());
    const auto forwardedCount = [&] {
        qsizetype n = 0;
        for (const SquidLogEntry &entry : m_squid.log())
            n += entry.status != 407 && wanted.count(entry.id);
        return n;
    };
    const auto shopCount = [&] {
        qsizetype n = 0;
        for (const QJsonObject &request : m_shop.requests())
            n += wanted.count(request.value(u"id"_s).toString());
        return n;
    };

    ProgramCopy copy;
    QVERIFY(copy.make(kTrack, configIni(m_squid.signInPort(), kClerk.name, kClerk.password)));
    ProgramRun run;
    {
        const BusyMachine busy(3);
        run = runProgram(copy.path(), ids);
    }
    QVERIFY(run.ended);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count("Номер\t"), kChecks);
    // squid logs a request when it is done with it, which may be after the
    // program has its answer: one more check, after the run, whose line
    // comes after theirs.
    const QString sentinel = u"SQUIDLOAD-SENTINEL"_s;
    const ProgramRun after = runProgram(copy.path(), {sentinel});
    QVERIFY(after.ended);
    waitFor([&] { return !m_squid.logFor(sentinel).isEmpty(); }, 5s);
    QVERIFY(!m_squid.logFor(sentinel).isEmpty());
    QCOMPARE(forwardedCount(), kChecks);
    QCOMPARE(shopCount(), kChecks);
}

void TestInteropProxy::followsSystemProxy_data()
{
    QTest::addColumn<QString>("program");

    QTest::newRow("ornika-track") << kTrack;
    QTest::newRow("window") << kWindow;
}

void TestInteropProxy::followsSystemProxy()
{
    QFETCH(QString, program);

    const QString proxy = u"http://127.0.0.1:%1"_s.arg(m_squid.openPort());
    // The programs see the same answer; were it "straight", they would look
    // the service's name up.
    const ProxyRoutes chosen = desktopAnswer(kService, proxy);
    QVERIFY(!chosen.isEmpty());
    QCOMPARE(chosen[0].kind, ProxyRoute::SystemProxy);
    QCOMPARE(chosen[0].name, u"127.0.0.1:%1"_s.arg(m_squid.openPort()));

    const QStringList ids{u"SYSTEM-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag()))};
    m_shop.setShipments({shipment(ids[0])});
    ProgramCopy copy; // no config.ini beside it
    QVERIFY(copy.make(program));
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"http_proxy"_s, proxy);
    verifyRoutedThroughSquid(runProgram(copy.path(), ids, env), ids);
}

void TestInteropProxy::exitsCleanlyUnderProxyScript_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("checks");

    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        for (int checks : {0, 1, 12})
            QTest::addRow("%s, %d checks", name, checks) << program << checks;
    }
}

void TestInteropProxy::exitsCleanlyUnderProxyScript()
{
    QFETCH(QString, program);
    QFETCH(int, checks);

    const QString proxyScript = u"pac+"_s + m_pacUrl;
    const ProxyRoutes chosen = desktopAnswer(kService, proxyScript);
    QVERIFY(!chosen.isEmpty());
    QCOMPARE(chosen[0].kind, ProxyRoute::SystemProxy);
    QCOMPARE(chosen[0].name, u"127.0.0.1:%1"_s.arg(m_squid.openPort()));

    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"http_proxy"_s, proxyScript);
    ProgramCopy copy;
    QVERIFY(copy.make(program));
    // The crash at exit comes about every other run; a few runs show it.
    const int runs = checks == 0 ? 1 : 5;
    for (int r = 0; r < runs; ++r) {
        QStringList ids;
        for (int i = 0; i < checks; ++i)
            ids << u"PAC-%1-%2-%3"_s.arg(QString::fromUtf8(QTest::currentDataTag())).arg(r).arg(i);
        QList<PhpShop::Shipment> shipments;
        for (const QString &id : ids)
            shipments << shipment(id);
        m_shop.setShipments(shipments);
        // With nothing to check, ornika-track's one way to end well is its help.
        const bool helpOnly = checks == 0 && program == kTrack;
        const ProgramRun run = runProgram(copy.path(), helpOnly ? QStringList{u"--help"_s} : ids, env);
        QVERIFY(run.ended);
        QVERIFY2(!run.crashed, qPrintable(u"run %1 ended by a signal after printing %2 rows"_s
                                              .arg(r).arg(run.out.count("Номер\t"))));
        QCOMPARE(run.exitCode, 0);
        if (helpOnly) {
            QVERIFY(!run.out.isEmpty());
            continue;
        }
        verifyRoutedThroughSquid(run, ids);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestInteropProxy::checksTheHttpsProxysCertificate_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("variable"); // how the proxy is named
    QTest::addColumn<bool>("trusted");     // its certificate authority given in ORNIKA_PROXY_CA

    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, CA given", name) << program << u"http_proxy"_s << true;
        QTest::addRow("%s, CA not given", name) << program << u"http_proxy"_s << false;
    }
    QTest::newRow("ornika-track, all_proxy, CA given") << kTrack << u"all_proxy"_s << true;
}

// squid's https_port, trusted only through ORNIKA_PROXY_CA.
void TestInteropProxy::checksTheHttpsProxysCertificate()
{
    QFETCH(QString, program);
    QFETCH(QString, variable);
    QFETCH(bool, trusted);

    // One squid for every row: its https_port's leaf is of the test's own
    // authority, which the system's store does not hold.
    if (!m_tlsSquid) {
        QVERIFY2(m_certificates.make(), qPrintable(m_certificates.diagnostics()));
        m_tlsSquid = std::make_unique<Squid>();
        m_tlsSquid->setTlsCertificate(m_certificates.certificateFile(), m_certificates.keyFile());
        if (!m_tlsSquid->start(m_shop.port(), kService.host(), {kClerk})) {
            const QString why = m_tlsSquid->diagnostics();
            m_tlsSquid.reset();
            QFAIL(qPrintable(why));
        }
    }
    const Squid &tls = *m_tlsSquid;
    const QString id = u"HTTPS-PROXY-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag()));
    m_shop.setShipments({shipment(id)});
    ProgramCopy copy;
    QVERIFY(copy.make(program));
    QProcessEnvironment env = cleanEnvironment();
    env.insert(variable, u"https://127.0.0.1:%1"_s.arg(tls.tlsPort()));
    if (trusted)
        env.insert(u"ORNIKA_PROXY_CA"_s, m_certificates.caFile());
    const ProgramRun run = runProgram(copy.path(), {id}, env);
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    if (trusted) {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, rowsOf({id}));
        QVERIFY(waitFor([&] { return !tls.logFor(id).isEmpty(); }, 5s));
        QCOMPARE(tls.logFor(id).front().status, 200);
        QCOMPARE(tls.logFor(id).front().hierarchy, u"FIRSTUP_PARENT"_s);
        QCOMPARE(m_shop.requestsFor(id).size(), 1);
        return;
    }
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, (id + u": Сертификат прокси-сервера 127.0.0.1:%1 не прошёл проверку: он выдан не доверенным "
                            "центром сертификации, просрочен или выдан на другое имя. Центры сертификации для "
                            "прокси-сервера берутся из системного хранилища или из файла PEM, названного в "
                            "переменной окружения ORNIKA_PROXY_CA.\n"_s.arg(tls.tlsPort())).toUtf8());
    QCOMPARE(m_shop.requestsFor(id).size(), 0);
}

void TestInteropProxy::namesAProxySchemeItCannotSpeak()
{
    MuteProxy ftp(true);
    QVERIFY(ftp.listen());
    const QString id = u"FTP-PROXY"_s;
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack));
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"http_proxy"_s, u"ftp://clerk:secret@127.0.0.1:%1"_s.arg(ftp.port()));
    const ProgramRun run = runProgram(copy.path(), {id}, env);
    QVERIFY(run.ended);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, (id + u": Прокси-сервер ftp://127.0.0.1:%1 из переменной окружения http_proxy не подходит: "
                            "схема ftp:// для прокси-сервера не поддерживается (поддерживаются http://, https://, "
                            "socks4://, socks4a://, socks5:// и socks5h://).\n"_s.arg(ftp.port())).toUtf8());
}

// libproxy keeps nothing of a script's "HTTPS host:port" and answers
// "direct": the direct connection's failure names the script and says so.
void TestInteropProxy::namesTheScriptThatSentItDirect()
{
    QFile pac(m_shop.docRoot() + u"/https.pac"_s);
    QVERIFY(pac.open(QIODevice::WriteOnly));
    pac.write("function FindProxyForURL(url, host) { return \"HTTPS 127.0.0.1:"
              + QByteArray::number(m_squid.openPort()) + "\"; }\n");
    pac.close();
    const QString script = m_shop.origin(u"/https.pac"_s);
    const QString id = u"HTTPS-IN-SCRIPT"_s;
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack));
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"http_proxy"_s, u"pac+"_s + script);
    const ProgramRun run = runProgram(copy.path(), {id}, env);
    QVERIFY(run.ended);
    QCOMPARE(run.out, QByteArray());
    const QByteArray note = u" Напрямую, без прокси-сервера, запросы пошли по ответу сценария автоматической настройки "
                            "(PAC) %1 или потому, что он не сработал; прокси-серверы, которые сценарий называет «HTTPS "
                            "хост:порт» или «HTTP хост:порт», системная библиотека libproxy программе не передаёт: в "
                            "сценарии их можно назвать только как «PROXY хост:порт» (без TLS).\n"_s.arg(script).toUtf8();
    QVERIFY2(run.err.startsWith((id + u": "_s).toUtf8()) && run.err.endsWith(note) && run.err.count('\n') == 1,
             run.err.constData());
    QCOMPARE(m_squid.logFor(id).size(), 0);
}

void TestInteropProxy::namesTheServicesErrorPassedOnBySquid()
{
    // The shop's HTML error page, which squid passes on unmarked: the
    // request did reach the service.
    const QString id = u"BROKEN-BEHIND-SQUID"_s;
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack, configIni(m_squid.openPort())));
    const QString service = u"http://%1/broken"_s.arg(kService.host());
    const ProgramRun run = runProgram(copy.path(), {u"--service-url"_s, service, id});
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, (id + u": Ответ сервиса не является объектом JSON (код ответа HTTP: 500), через прокси-сервер "
                            "127.0.0.1:%1.\n"_s.arg(m_squid.openPort())).toUtf8());
    QVERIFY(waitFor([&] { return !m_squid.logFor(id).isEmpty(); }, 5s));
    QCOMPARE(m_squid.logFor(id).front().status, 500);
    QCOMPARE(m_squid.logFor(id).front().hierarchy, u"FIRSTUP_PARENT"_s);
    QCOMPARE(m_shop.requestsFor(id).size(), 1);
}

void TestInteropProxy::blamesTheServiceSilentInsideTheTunnel()
{
    // squid opens the tunnel (CONNECT 200, straight to the address: its hosts
    // file maps the service to 127.0.0.1) to a peer that takes the connection
    // and never starts TLS.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    QObject::connect(&silent, &QTcpServer::newConnection, &silent, [&] {
        while (QTcpSocket *socket = silent.nextPendingConnection())
            socket->setParent(&silent);
    });
    Squid tunnel;
    tunnel.setExtraConfig(u"acl tunnel method CONNECT\nalways_direct allow tunnel\n"_s);
    QVERIFY2(tunnel.start(m_shop.port(), kService.host(), {kClerk}), qPrintable(tunnel.diagnostics()));
    TrackingHttpClient client;
    client.setTransferTimeout(1500ms);
    client.setProxySettings({u"127.0.0.1"_s, tunnel.openPort(), {}, {}, {}});
    QUrl https = kService;
    https.setScheme(u"https"_s);
    https.setPort(silent.serverPort());
    const RequestOutcome outcome = runRequest(client, queryUrl(https.toString(), u"TUNNEL-1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QCOMPARE(outcome.message, u"Сервис %1:%2 не ответил через прокси-сервер 127.0.0.1:%3: за 1.5 с не пришло ни одного "
                              "байта ответа."_s.arg(kService.host()).arg(silent.serverPort()).arg(tunnel.openPort()));
    QVERIFY(waitFor([&] { return !tunnel.log().isEmpty(); }, 5s));
    QCOMPARE(tunnel.log().front().status, 200);
}

void TestInteropProxy::runsTheProxyScriptOutsideTheProgram()
{
    // The script runs, and names squid...
    const ProxyRoutes chosen = desktopAnswer(kService, u"pac+"_s + m_pacUrl);
    QVERIFY(!chosen.isEmpty());
    QCOMPARE(chosen[0].name, u"127.0.0.1:%1"_s.arg(m_squid.openPort()));
    // ...in ornika-proxy-lookup: this process never mapped libproxy's
    // modules, its script runner or JavaScriptCore (Qt's Network links
    // libproxy.so itself, which runs nothing until asked).
    QFile maps(u"/proc/self/maps"_s);
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll().toLower();
    QVERIFY(mapped.contains("libqt6core"));
    QVERIFY2(!mapped.contains("/libproxy/"), "a module of libproxy's is mapped");
    QVERIFY2(!mapped.contains("javascriptcore"), "JavaScriptCore is mapped");
}

QTEST_GUILESS_MAIN(TestInteropProxy)
#include "tst_interop_proxy.moc"
