// Behind an office proxy, with the peers an office has: squid signing in
// with Digest, with NTLM and with Negotiate (an MIT Kerberos KDC of the
// test's own behind it), tinyproxy passing headers on to the service,
// a squid whose way to the service is down, and proxy scripts (PAC, run by
// libproxy) on a host that never answers, that never return, or that name
// a dead proxy first. Both programs run as the user runs them.

#include "InteropPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <QTest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUrl>

#include <algorithm>
#include <csignal>
#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const Squid::User kClerk{u"clerk"_s, u"Kx7-latin-Secr3t"_s};
// The same clerk in the domain, with a password of the domain's.
const Squid::User kDomainClerk{u"clerk"_s, u"Dom-Kerb3ros-Pw"_s};

// Takes connections and never says a word: a proxy script's host behind a
// firewall that lets the connection through and nothing else.
class SilentHost final
{
public:
    SilentHost()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket] { m_received += socket->readAll(); });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    quint16 port() const { return m_server.serverPort(); }
    // The requests it has read in full (and never answered), so far.
    qsizetype requests() const { return m_received.count("\r\n\r\n"); }

private:
    QTcpServer m_server;
    QByteArray m_received;
};

// Serves one proxy script at one address, as told: a script that never
// returns, one that names a proxy, or nothing at all (it takes the
// connection and never answers). What it serves can change between checks.
class ScriptHost final
{
public:
    ScriptHost()
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(&m_server);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n") || m_body.isEmpty())
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                  "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost); }
    QString url() const { return u"http://127.0.0.1:%1/wpad.dat"_s.arg(m_server.serverPort()); }
    void neverReturn() { m_body = "function FindProxyForURL(url, host) {\n    while (true) {}\n}\n"; }
    void neverAnswer() { m_body.clear(); }
    void nameProxy(quint16 port)
    {
        m_body = "function FindProxyForURL(url, host) {\n    return \"PROXY 127.0.0.1:" + QByteArray::number(port)
            + "\";\n}\n";
    }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

// The processor time a process has used so far, in seconds (its threads'
// user and system time; not its children's).
double processorTime(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // After the command's name in parentheses: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The processes whose parent is pid.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> children;
    for (const QString &entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 child = entry.toLongLong(&number);
        QFile stat(u"/proc/%1/stat"_s.arg(entry));
        if (!number || !stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toLongLong() == pid)
            children << child;
    }
    return children;
}

// The GNOME session of runInGnomeSession, for a program that is talked to
// while it runs: its environment, and the command that makes the settings
// and then runs the program.
struct GnomeSession
{
    QTemporaryDir home;
    QProcessEnvironment environment = cleanEnvironment();
    QStringList arguments;

    GnomeSession(const QString &program, const QStringList &settings, const QStringList &programArguments)
    {
        QDir(home.path()).mkpath(u"run"_s);
        QFile::setPermissions(home.filePath(u"run"_s),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
        environment.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
        environment.insert(u"DESKTOP_SESSION"_s, u"gnome"_s);
        QString script = u"set -e\n"_s;
        for (const QString &line : settings)
            script += u"gsettings set "_s + line + u'\n';
        script += u"exec \"$0\" \"$@\"\n"_s;
        arguments = QStringList{u"--"_s, u"sh"_s, u"-c"_s, script, program} + programArguments;
    }
};

// tinyproxy on 127.0.0.1 with no sign-in of its own.
class Tinyproxy final
{
public:
    bool start()
    {
        m_port = freeLoopbackPort();
        const QString config = m_dir.filePath(u"tinyproxy.conf"_s);
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("Port " + QByteArray::number(m_port) + "\nListen 127.0.0.1\nTimeout 60\nAllow 127.0.0.1\n"
                   "MaxClients 20\nLogLevel Info\n");
        if (::geteuid() == 0)
            file.write("User nobody\nGroup nogroup\n");
        file.close();
        if (!m_server.start(u"tinyproxy"_s, {u"-d"_s, u"-c"_s, config}, cleanEnvironment()))
            return false;
        return waitFor([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, m_port);
            return probe.waitForConnected(200);
        }, 10s);
    }
    quint16 port() const { return m_port; }

private:
    QTemporaryDir m_dir;
    GuardedProcess m_server;
    quint16 m_port = 0;
};

// A program run that is ended from outside once stuck(its process id)
// holds, the way a user presses Ctrl+C or a service manager stops a batch;
// a run that never gets stuck so is killed, and neither ended nor signalled.
ProgramRun runAndSignal(const QString &program, const QStringList &arguments, const QProcessEnvironment &env,
                        int signal, const std::function<bool(qint64)> &stuck)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    ProgramRun run;
    if (!process.waitForStarted())
        return run;
    if (!waitFor([&] { return stuck(process.processId()); }, 20s)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    ::kill(static_cast<pid_t>(process.processId()), signal);
    run.ended = process.waitForFinished(20'000);
    if (!run.ended) {
        process.kill();
        process.waitForFinished();
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the program in a GNOME session of its own (its own D-Bus, dconf and
// home, so the machine's settings are neither read nor touched), with these
// settings made first (gsettings set arguments, one line each).
ProgramRun runInGnomeSession(const QString &program, const QStringList &settings, const QStringList &arguments,
                             std::chrono::milliseconds wait = 90s)
{
    QTemporaryDir home;
    QDir(home.path()).mkpath(u"run"_s);
    QFile::setPermissions(home.filePath(u"run"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
    env.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    env.insert(u"DESKTOP_SESSION"_s, u"gnome"_s);
    QString script = u"set -e\n"_s;
    for (const QString &line : settings)
        script += u"gsettings set "_s + line + u'\n';
    script += u"exec \"$0\" \"$@\"\n"_s;
    return runProgram(u"dbus-run-session"_s, QStringList{u"--"_s, u"sh"_s, u"-c"_s, script, program} + arguments, env,
                      wait);
}

// Whether a connection to this port of 127.0.0.1 is open at the server's
// end (this network namespace's sockets, as the kernel lists them).
bool serverHoldsConnection(quint16 port)
{
    QFile tcp(u"/proc/net/tcp"_s);
    if (!tcp.open(QIODevice::ReadOnly))
        return true;
    const QByteArray local = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : tcp.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl, local address, remote address, state (01: established)
        if (fields.size() > 3 && fields[1].endsWith(local) && fields[3] == "01")
            return true;
    }
    return false;
}

} // namespace

class TestInteropOffice final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signsInWithTheSchemeTheProxyOffers_data();
    void signsInWithTheSchemeTheProxyOffers();
    void keepsThePasswordFromTheService();
    void tellsTheProxysOwnErrorPage();
    void triesTheNextProxyOfTheScript_data();
    void triesTheNextProxyOfTheScript();
    void stuckProxyScriptStopsNothing_data();
    void stuckProxyScriptStopsNothing();
    void stuckProxyScriptEndsTheCheckInTime_data();
    void stuckProxyScriptEndsTheCheckInTime();
    void stuckProxyScriptsCostTheWindowOneCheckEach();
    void followsAnEditedProxyScript();
    void followsGnomeSettings_data();
    void followsGnomeSettings();
    void signsInAsTheLoggedOnUser_data();
    void signsInAsTheLoggedOnUser();
    void signsInToATunnel_data();
    void signsInToATunnel();
    void kerberosServerDownStopsNothing_data();
    void kerberosServerDownStopsNothing();
    void checksAllDayThroughSquidClosingIdleConnections_data();
    void checksAllDayThroughSquidClosingIdleConnections();
    void followsTheProxyToAnotherScheme_data();
    void followsTheProxyToAnotherScheme();
    void signsInToDigestOnceACheckOverFreshConnections_data();
    void signsInToDigestOnceACheckOverFreshConnections();

private:
    QString writePac(const QString &name, const QByteArray &findProxy);
    QProcessEnvironment pacEnvironment(const QString &pacUrl) const;

    PhpShop m_shop;
    Squid m_squid; // open port: no sign-in
    SilentHost m_silent;
    QTemporaryDir m_copies;
    KerberosRealm m_realm;
    Squid m_negotiate;         // Negotiate only
    Squid m_negotiateAndBasic; // Negotiate beside Basic
};

void TestInteropOffice::initTestCase()
{
    QVERIFY2(QFileInfo::exists(kTrack), qPrintable(kTrack));
    QVERIFY2(QFileInfo::exists(kWindow), qPrintable(kWindow));
    QVERIFY(m_shop.start());
    QVERIFY2(m_squid.start(m_shop.port(), kService.host(), {kClerk}), qPrintable(m_squid.diagnostics()));
    QVERIFY(m_silent.listen());
    QVERIFY2(m_realm.start(kDomainClerk.name, kDomainClerk.password), qPrintable(m_realm.diagnostics()));
    QVERIFY2(m_negotiate.start(m_shop.port(), kService.host(), {kClerk}, Squid::Scheme::Negotiate, &m_realm),
             qPrintable(m_negotiate.diagnostics()));
    QVERIFY2(m_negotiateAndBasic.start(m_shop.port(), kService.host(), {kClerk}, Squid::Scheme::NegotiateAndBasic,
                                       &m_realm),
             qPrintable(m_negotiateAndBasic.diagnostics()));
}

QString TestInteropOffice::writePac(const QString &name, const QByteArray &body)
{
    QFile pac(m_shop.docRoot() + u'/' + name);
    if (!pac.open(QIODevice::WriteOnly))
        return {};
    pac.write("function FindProxyForURL(url, host) {\n" + body + "\n}\n");
    return m_shop.origin(u'/' + name);
}

QProcessEnvironment TestInteropOffice::pacEnvironment(const QString &pacUrl) const
{
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"http_proxy"_s, u"pac+"_s + pacUrl);
    return env;
}

void TestInteropOffice::signsInWithTheSchemeTheProxyOffers_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<Squid::Scheme>("scheme");

    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, Digest", name) << program << Squid::Scheme::Digest;
        QTest::addRow("%s, NTLM", name) << program << Squid::Scheme::Ntlm;
    }
}

void TestInteropOffice::signsInWithTheSchemeTheProxyOffers()
{
    QFETCH(QString, program);
    QFETCH(Squid::Scheme, scheme);

    Squid squid;
    QVERIFY2(squid.start(m_shop.port(), kService.host(), {kClerk}, scheme), qPrintable(squid.diagnostics()));
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-');
    const QStringList ids{u"SCHEME-%1-1"_s.arg(tag), u"SCHEME-%1-2"_s.arg(tag), u"SCHEME-%1-3"_s.arg(tag)};
    m_shop.setShipments({shipment(ids[0]), shipment(ids[1]), shipment(ids[2])});
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(squid.signInPort(), kClerk.name, kClerk.password)));
    // One check at a time, as the window makes them.
    QStringList arguments = ids;
    if (program == kTrack)
        arguments.prepend(u"--jobs=1"_s);
    const ProgramRun run = runProgram(copy.path(), arguments);
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count("Номер\tSCHEME-"), 3);
    for (const QString &id : ids) {
        QVERIFY(waitFor([&] { return !squid.logFor(id).isEmpty(); }, 5s));
        QCOMPARE(m_shop.requestsFor(id).size(), 1);
        QCOMPARE(m_shop.requestsFor(id)[0].value(u"proxy_authorization"_s).toString(), QString());
    }
    int challenged = 0;
    for (const QString &id : ids) {
        for (const SquidLogEntry &entry : squid.logFor(id)) {
            if (entry.status == 407)
                ++challenged;
            else
                QVERIFY2(entry.user.contains(kClerk.name), qPrintable(entry.user));
        }
    }
    qInfo("%s: %d of squid's answers were 407 for 3 checks", QTest::currentDataTag(), challenged);
    // The first check learns the scheme; Digest answers later ones at once.
    if (scheme == Squid::Scheme::Digest)
        QCOMPARE(challenged, 1);
}

void TestInteropOffice::keepsThePasswordFromTheService()
{
    // tinyproxy, asking no sign-in itself, passes Proxy-Authorization on to
    // the service it connects to.
    Tinyproxy tinyproxy;
    QVERIFY(tinyproxy.start());
    const QString id = u"TINY-1"_s;
    m_shop.setShipments({shipment(id)});
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack, configIni(tinyproxy.port(), u"clerk"_s, u"secret"_s)));
    const ProgramRun run = runProgram(copy.path(), {u"--service-url"_s, m_shop.origin(), id});
    QVERIFY(run.ended);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    const QList<QJsonObject> seen = m_shop.requestsFor(id);
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen[0].value(u"via"_s).toString().contains(u"tinyproxy"_s), qPrintable(seen[0].value(u"via"_s).toString()));
    QCOMPARE(seen[0].value(u"proxy_authorization"_s).toString(), QString());
}

void TestInteropOffice::tellsTheProxysOwnErrorPage()
{
    Squid cutOff;
    QVERIFY2(cutOff.start(freeLoopbackPort(), kService.host(), {kClerk}), qPrintable(cutOff.diagnostics()));
    for (const QString &program : {kTrack, kWindow}) {
        ProgramCopy copy;
        QVERIFY(copy.make(program, configIni(cutOff.openPort())));
        const ProgramRun run = runProgram(copy.path(), {u"PARENT-DOWN"_s});
        QVERIFY(run.ended);
        QCOMPARE(run.out, QByteArray());
        const QByteArray expected = (u"PARENT-DOWN: Ответил прокси-сервер 127.0.0.1:%1, а не сервис: «502 Bad "
                                     "Gateway»."_s.arg(cutOff.openPort())).toUtf8();
        QVERIFY2(run.err.startsWith(expected), run.err.constData());
    }
}

void TestInteropOffice::triesTheNextProxyOfTheScript_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("allDead");

    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        QTest::addRow("%s, second proxy works", name) << program << false;
        QTest::addRow("%s, every proxy dead", name) << program << true;
    }
}

void TestInteropOffice::triesTheNextProxyOfTheScript()
{
    QFETCH(QString, program);
    QFETCH(bool, allDead);

    const quint16 dead = freeLoopbackPort();
    const quint16 second = allDead ? freeLoopbackPort() : m_squid.openPort();
    const QString pac = writePac(allDead ? u"dead.pac"_s : u"fallback.pac"_s,
                                 "return \"PROXY 127.0.0.1:" + QByteArray::number(dead) + "; PROXY 127.0.0.1:"
                                     + QByteArray::number(second) + "\";");
    const QString id = allDead ? u"FALLBACK-DEAD"_s : u"FALLBACK-OK"_s;
    m_shop.setShipments({shipment(id)});
    ProgramCopy copy;
    QVERIFY(copy.make(program));
    const ProgramRun run = runProgram(copy.path(), {id}, pacEnvironment(pac));
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    if (!allDead) {
        QCOMPARE(run.err, QByteArray());
        QVERIFY(run.out.startsWith((u"Номер\t"_s + id).toUtf8()));
        QVERIFY(waitFor([&] { return !m_squid.logFor(id).isEmpty(); }, 5s));
        return;
    }
    QCOMPARE(run.out, QByteArray());
    const QString expected = u"%1: Ни один путь к сервису, названный системной настройкой прокси-сервера, не "
                             "сработал: прокси-сервер 127.0.0.1:%2 — в соединении отказано; прокси-сервер "
                             "127.0.0.1:%3 — в соединении отказано.\n"_s.arg(id).arg(dead).arg(second);
    QCOMPARE(QString::fromUtf8(run.err), expected);
}

void TestInteropOffice::stuckProxyScriptStopsNothing_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("neverReturns"); // else its host never answers

    for (bool never : {false, true}) {
        const char *kind = never ? "script never returns" : "script's host silent";
        QTest::addRow("ornika-track SIGTERM, %s", kind) << kTrack << u"term"_s << never;
        QTest::addRow("ornika-track SIGINT, %s", kind) << kTrack << u"int"_s << never;
        QTest::addRow("window Esc, %s", kind) << kWindow << u"esc"_s << never;
        QTest::addRow("window closed, %s", kind) << kWindow << u"close"_s << never;
    }
}

void TestInteropOffice::stuckProxyScriptStopsNothing()
{
    QFETCH(QString, program);
    QFETCH(QString, how);
    QFETCH(bool, neverReturns);

    const QString pac = neverReturns ? writePac(u"forever.pac"_s, "while (true) {}\nreturn \"DIRECT\";")
                                     : u"http://127.0.0.1:%1/wpad.dat"_s.arg(m_silent.port());
    QProcessEnvironment env = pacEnvironment(pac);
    ProgramCopy copy;
    QVERIFY(copy.make(program));
    const QString id = u"STUCK-%1"_s.arg(how);

    // Stuck in the lookup: its helper asked the silent host for the script,
    // or is spending the processor in the script's endless loop.
    const qsizetype asked = m_silent.requests();
    const auto stuck = [&](qint64 pid) {
        if (!neverReturns)
            return m_silent.requests() > asked;
        const QList<qint64> children = childrenOf(pid);
        return std::any_of(children.cbegin(), children.cend(),
                           [](qint64 child) { return processorTime(child) >= 0.2; });
    };
    if (program == kTrack) {
        const int signal = how == u"term"_s ? SIGTERM : SIGINT;
        const ProgramRun run = runAndSignal(copy.path(), {id}, env, signal, stuck);
        QVERIFY2(run.ended, "ornika-track did not end on the signal");
        QCOMPARE(run.exitCode, 128 + signal);
        return;
    }
    // The hand interrupts each check when told on its standard input.
    env.insert(u"ORNIKA_DRIVER_INTERRUPT"_s, how + u":stdin"_s);
    // Two checks: after Esc the window must still take the next one.
    const QStringList ids = how == u"esc"_s ? QStringList{id, id + u"-again"_s} : QStringList{id};
    QProcess window;
    window.setProcessEnvironment(env);
    window.start(copy.path(), ids);
    QVERIFY(window.waitForStarted());
    const auto end = qScopeGuard([&] {
        window.kill();
        window.waitForFinished();
    });
    for (qsizetype check = 0; check < ids.size(); ++check) {
        QVERIFY2(waitFor([&] { return stuck(window.processId()); }, 20s), "the check never reached the lookup");
        window.write("\n");
    }
    QVERIFY2(waitFor([&] { return window.state() == QProcess::NotRunning; }, 25s), "the window did not end");
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
    if (how == u"esc"_s)
        QCOMPARE(QString::fromUtf8(window.readAllStandardError()), u"%1: отменено\n%1-again: отменено\n"_s.arg(id));
}

void TestInteropOffice::stuckProxyScriptEndsTheCheckInTime_data()
{
    QTest::addColumn<bool>("gnome"); // the script from GNOME's settings, else from http_proxy

    QTest::newRow("http_proxy=pac+") << false;
    QTest::newRow("GNOME's autoconfig-url") << true;
}

void TestInteropOffice::stuckProxyScriptEndsTheCheckInTime()
{
    QFETCH(bool, gnome);
    // The check's own 30-second limit counts while the system is asked.
    const QString pac = u"http://127.0.0.1:%1/wpad.dat"_s.arg(m_silent.port());
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack));
    const ProgramRun run = gnome ? runInGnomeSession(copy.path(),
                                                     {u"org.gnome.system.proxy mode auto"_s,
                                                      u"org.gnome.system.proxy autoconfig-url "_s + pac},
                                                     {u"STUCK-LIMIT"_s}, 60s)
                                 : runProgram(copy.path(), {u"STUCK-LIMIT"_s}, pacEnvironment(pac), 60s);
    QVERIFY2(run.ended, "ornika-track outlived its limits");
    QCOMPARE(run.exitCode, 1);
    const QString message = u"STUCK-LIMIT: Системная настройка прокси-сервера не ответила за 30 с: сценарий "
                            "автоматической настройки (PAC) %1 недоступен или завис. Проверка прервана.\n"_s.arg(pac);
    // The session's D-Bus says its own things on stderr, before and after
    // (its services' «Terminated» as the session ends): the program's lines
    // are those naming the check.
    const QString err = QString::fromUtf8(run.err);
    if (gnome) {
        const QStringList ours = err.split(u'\n').filter(QRegularExpression(u"^STUCK-LIMIT: "_s));
        QVERIFY2(ours == QStringList{message.chopped(1)}, qPrintable(err));
    } else {
        QCOMPARE(err, message);
    }
}

void TestInteropOffice::stuckProxyScriptsCostTheWindowOneCheckEach()
{
    // Five checks of one window meet a script that never returns and a
    // script host that never answers, by turns; then the script is mended.
    // The driver shortens the window's 30-second limit.
    ScriptHost host;
    QVERIFY(host.listen());
    const QStringList ids{u"HUNG-1"_s, u"HUNG-2"_s, u"HUNG-3"_s, u"HUNG-4"_s, u"HUNG-5"_s, u"MENDED"_s};
    m_shop.setShipments({shipment(u"MENDED"_s)});
    QProcessEnvironment env = pacEnvironment(host.url());
    env.insert(u"ORNIKA_DRIVER_STEP"_s, u"1"_s);
    env.insert(u"ORNIKA_DRIVER_LIMIT"_s, u"2000"_s);
    ProgramCopy copy;
    QVERIFY(copy.make(kWindow));
    QProcess window;
    window.setProcessEnvironment(env);
    const auto end = qScopeGuard([&] {
        window.kill();
        window.waitForFinished();
    });
    host.neverReturn();
    window.start(copy.path(), ids);
    QVERIFY(window.waitForStarted());
    const qint64 pid = window.processId();
    QByteArray err;
    for (int check = 1; check <= 5; ++check) {
        QVERIFY2(waitFor([&] {
            err += window.readAllStandardError();
            return err.count('\n') >= check;
        }, 20s), err.constData());
        if (check == 4) {
            // After the fourth limit: an idle window, nothing left running.
            const double before = processorTime(pid);
            QTest::qWait(10'000);
            const double used = processorTime(pid) - before;
            qInfo("processor time of the window over 10 s after the fourth limit: %.3f s", used);
            QVERIFY2(before >= 0 && used < 0.05, qPrintable(QString::number(used)));
            QCOMPARE(childrenOf(pid), QList<qint64>());
        }
        if (check == 5) {
            // The scripts ran, but never in the window: it maps none of
            // libproxy's modules (Qt's libproxy.so itself runs nothing).
            QFile maps(u"/proc/%1/maps"_s.arg(pid));
            QVERIFY(maps.open(QIODevice::ReadOnly));
            const QByteArray mapped = maps.readAll().toLower();
            QVERIFY(mapped.contains("libqt6core"));
            QVERIFY2(!mapped.contains("/libproxy/") && !mapped.contains("javascriptcore"),
                     "the window maps libproxy's proxy-script runner");
            host.nameProxy(m_squid.openPort());
        }
        else if (check % 2 == 1)
            host.neverAnswer();
        else
            host.neverReturn();
        window.write("\n");
    }
    QVERIFY(waitFor([&] { return window.state() == QProcess::NotRunning; }, 30s));
    err += window.readAllStandardError();
    QString expected;
    for (int check = 1; check <= 5; ++check)
        expected += u"HUNG-%1: Системная настройка прокси-сервера не ответила за 2 с: сценарий автоматической "
                    "настройки (PAC) %2 недоступен или завис. Проверка прервана.\n"_s.arg(check).arg(host.url());
    QCOMPARE(QString::fromUtf8(err), expected);
    QVERIFY(window.readAllStandardOutput().startsWith("Номер\tMENDED"));
    QVERIFY(waitFor([&] { return !m_squid.logFor(u"MENDED"_s).isEmpty(); }, 5s));
}

void TestInteropOffice::followsAnEditedProxyScript()
{
    // A GNOME session's proxy script, edited between the checks of one
    // window: when the proxy it named is shut, and after the answer's
    // lifetime (shortened by the driver from 30 seconds).
    Squid first, second, third;
    for (Squid *squid : {&first, &second, &third})
        QVERIFY2(squid->start(m_shop.port(), kService.host(), {kClerk}), qPrintable(squid->diagnostics()));
    const auto names = [](const Squid &squid) {
        return "return \"PROXY 127.0.0.1:" + QByteArray::number(squid.openPort()) + "\";";
    };
    const QString pac = writePac(u"edited.pac"_s, names(first));
    const QStringList ids{u"EDITED-1"_s, u"EDITED-2"_s, u"EDITED-3"_s};
    m_shop.setShipments({shipment(ids[0]), shipment(ids[1]), shipment(ids[2])});
    ProgramCopy copy;
    QVERIFY(copy.make(kWindow));
    constexpr auto kLifetime = 2000ms;
    GnomeSession session(copy.path(),
                         {u"org.gnome.system.proxy mode auto"_s, u"org.gnome.system.proxy autoconfig-url "_s + pac},
                         ids);
    session.environment.insert(u"ORNIKA_DRIVER_STEP"_s, u"1"_s);
    session.environment.insert(u"ORNIKA_DRIVER_LIFETIME"_s, QString::number(kLifetime.count()));
    QProcess window;
    window.setProcessEnvironment(session.environment);
    const auto end = qScopeGuard([&] {
        window.kill();
        window.waitForFinished();
    });
    window.start(u"dbus-run-session"_s, session.arguments);
    QVERIFY(window.waitForStarted());
    QByteArray out, err;
    const auto checked = [&](const QString &id) {
        return waitFor([&] {
            out += window.readAllStandardOutput();
            err += window.readAllStandardError();
            return out.contains((u"Номер\t"_s + id).toUtf8()) || err.contains((id + u": "_s).toUtf8());
        }, 30s);
    };
    const auto through = [&](const Squid &squid, const QString &id) {
        return waitFor([&] { return !squid.logFor(id).isEmpty(); }, 5s);
    };

    QVERIFY2(checked(ids[0]), err.constData());
    QVERIFY2(through(first, ids[0]), err.constData());
    // At once, within the lifetime of the answer that named the first.
    writePac(u"edited.pac"_s, names(second));
    first.stop();
    window.write("\n");
    QVERIFY2(checked(ids[1]), err.constData());
    QVERIFY2(through(second, ids[1]), err.constData());

    writePac(u"edited.pac"_s, names(third));
    QTest::qWait(static_cast<int>(kLifetime.count()) + 500);
    window.write("\n");
    QVERIFY2(checked(ids[2]), err.constData());
    QVERIFY2(through(third, ids[2]), err.constData());
    QCOMPARE(second.logFor(ids[2]).size(), 0);
    QVERIFY(waitFor([&] { return window.state() == QProcess::NotRunning; }, 30s));
    err += window.readAllStandardError();
    QVERIFY2(!err.contains("EDITED-"), err.constData());
}

void TestInteropOffice::followsGnomeSettings_data()
{
    QTest::addColumn<QStringList>("settings"); // gsettings set arguments, one line each
    QTest::addColumn<bool>("toShop");          // the service's address is the shop's own
    QTest::addColumn<bool>("viaSquid");
    QTest::addColumn<QString>("user");

    Squid::User clerk = kClerk;
    const QString open = QString::number(m_squid.openPort());
    QTest::newRow("manual") << QStringList{u"org.gnome.system.proxy mode manual"_s,
                                           u"org.gnome.system.proxy.http host 127.0.0.1"_s,
                                           u"org.gnome.system.proxy.http port "_s + open}
                            << false << true << QString();
    QTest::newRow("manual, signed in")
        << QStringList{u"org.gnome.system.proxy mode manual"_s, u"org.gnome.system.proxy.http host 127.0.0.1"_s,
                       u"org.gnome.system.proxy.http port "_s + QString::number(m_squid.signInPort()),
                       u"org.gnome.system.proxy.http use-authentication true"_s,
                       u"org.gnome.system.proxy.http authentication-user "_s + clerk.name,
                       u"org.gnome.system.proxy.http authentication-password "_s + clerk.password}
        << false << true << clerk.name;
    // The shop is on 127.0.0.1, which GNOME's default ignore-hosts lists: a
    // dead proxy is never asked.
    QTest::newRow("ignored host") << QStringList{u"org.gnome.system.proxy mode manual"_s,
                                                 u"org.gnome.system.proxy.http host 127.0.0.1"_s,
                                                 u"org.gnome.system.proxy.http port "_s
                                                     + QString::number(freeLoopbackPort())}
                                  << true << false << QString();
    QTest::newRow("automatic, proxy script")
        << QStringList{u"org.gnome.system.proxy mode auto"_s,
                       u"org.gnome.system.proxy autoconfig-url "_s
                           + writePac(u"gnome.pac"_s, "return \"PROXY 127.0.0.1:" + open.toUtf8() + "\";")}
        << false << true << QString();
}

void TestInteropOffice::followsGnomeSettings()
{
    QFETCH(QStringList, settings);
    QFETCH(bool, toShop);
    QFETCH(bool, viaSquid);
    QFETCH(QString, user);

    const QString id = u"GNOME-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));
    m_shop.setShipments({shipment(id)});
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack));
    QStringList arguments;
    if (toShop)
        arguments << u"--service-url"_s << m_shop.origin();
    arguments << id;
    const ProgramRun run = runInGnomeSession(copy.path(), settings, arguments);
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith((u"Номер\t"_s + id).toUtf8()), run.err.constData());
    if (!viaSquid) {
        QCOMPARE(m_squid.logFor(id).size(), 0);
        QCOMPARE(m_shop.requestsFor(id).size(), 1);
        return;
    }
    QVERIFY(waitFor([&] { return !m_squid.logFor(id).isEmpty(); }, 5s));
    const SquidLogEntry last = m_squid.logFor(id).last();
    QCOMPARE(last.status, 200);
    QCOMPARE(last.user, user);
}

void TestInteropOffice::signsInAsTheLoggedOnUser_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("basicToo");       // squid offers Basic beside Negotiate
    QTest::addColumn<bool>("systemProxy");    // http_proxy names squid, else config.ini
    QTest::addColumn<QString>("password");   // config.ini has User=clerk and this Pass; empty: neither
    QTest::addColumn<bool>("ticket");         // the user ran kinit
    QTest::addColumn<QString>("signedInAs");  // squid's user for each check; empty: the message below
    QTest::addColumn<QString>("message");

    const QString principal = kDomainClerk.name + u'@' + QString::fromLatin1(KerberosRealm::kRealm);
    const QString noTicket = u"войти от имени пользователя системы не удалось: нет билета Kerberos или "
                             "прокси-сервер его не принял. Чтобы войти без пароля, получите билет командой kinit "
                             "или войдите в систему под учётной записью домена"_s;
    for (const auto &[name, program] : {std::pair{"ornika-track", kTrack}, std::pair{"window", kWindow}}) {
        for (bool basicToo : {false, true}) {
            const char *offers = basicToo ? "Negotiate+Basic" : "Negotiate";
            QTest::addRow("%s, %s, ticket, config.ini", name, offers)
                << program << basicToo << false << QString() << true << principal << QString();
            QTest::addRow("%s, %s, ticket, http_proxy", name, offers)
                << program << basicToo << true << QString() << true << principal << QString();
        }
        QTest::addRow("%s, Negotiate+Basic, ticket, User and Pass", name)
            << program << true << false << kClerk.password << true << principal << QString();
        // Without a ticket the password goes in the scheme that takes it.
        QTest::addRow("%s, Negotiate+Basic, no ticket, User and Pass", name)
            << program << true << false << kClerk.password << false << kClerk.name << QString();
        QTest::addRow("%s, Negotiate, no ticket, User and Pass", name)
            << program << false << false << kClerk.password << false << QString()
            << u"Прокси-сервер %1 принимает вход только по схеме Negotiate (Kerberos), а "_s + noTicket
                   + u"; имя и пароль из config.ini так не передаются."_s;
        QTest::addRow("%s, Negotiate, no ticket, config.ini", name)
            << program << false << false << QString() << false << QString()
            << u"Прокси-сервер %1 требует вход по схеме Negotiate (Kerberos), а "_s + noTicket + u'.';
        QTest::addRow("%s, Negotiate+Basic, no ticket, config.ini", name)
            << program << true << false << QString() << false << QString()
            << u"Прокси-сервер %1 требует вход по схеме Negotiate (Kerberos), а "_s + noTicket
                   + u"; или задайте User и Pass в config.ini."_s;
        QTest::addRow("%s, Negotiate, no ticket, http_proxy", name)
            << program << false << true << QString() << false << QString()
            << u"Системный прокси-сервер %1 требует вход по схеме Negotiate (Kerberos), а "_s + noTicket + u'.';
    }
    // The Windows program signs in through SSPI, whose Kerberos under Wine
    // takes the same ticket cache and realm. Windows reads no http_proxy.
    if (!kWindowsTrack.isEmpty()) {
        const auto *name = "ornika-track.exe under Wine";
        for (bool basicToo : {false, true}) {
            QTest::addRow("%s, %s, ticket, config.ini", name, basicToo ? "Negotiate+Basic" : "Negotiate")
                << kWindowsTrack << basicToo << false << QString() << true << principal << QString();
        }
        // With User and Pass too, Negotiate goes as the logged-on user: SSPI
        // would take the name and password instead.
        QTest::addRow("%s, Negotiate+Basic, ticket, User and Pass", name)
            << kWindowsTrack << true << false << kClerk.password << true << principal << QString();
        QTest::addRow("%s, Negotiate+Basic, no ticket, User and Pass", name)
            << kWindowsTrack << true << false << kClerk.password << false << kClerk.name << QString();
        QTest::addRow("%s, Negotiate, no ticket, config.ini", name)
            << kWindowsTrack << false << false << QString() << false << QString()
            << u"Прокси-сервер %1 требует вход по схеме Negotiate (Kerberos), а войти от имени пользователя "
               "системы не удалось: нет билета Kerberos или прокси-сервер его не принял. Чтобы войти без пароля, "
               "выполните вход в Windows под учётной записью домена."_s;
    }
}

void TestInteropOffice::signsInAsTheLoggedOnUser()
{
    QFETCH(QString, program);
    QFETCH(bool, basicToo);
    QFETCH(bool, systemProxy);
    QFETCH(QString, password);
    QFETCH(bool, ticket);
    QFETCH(QString, signedInAs);
    QFETCH(QString, message);

    Squid &squid = basicToo ? m_negotiateAndBasic : m_negotiate;
    QTemporaryDir desk;
    QVERIFY(desk.isValid());
    if (ticket)
        QVERIFY2(m_realm.kinit(desk.path()), qPrintable(m_realm.diagnostics()));
    QProcessEnvironment env = m_realm.environment(desk.path());
    // The service ticket is for the name the proxy was given: HTTP/localhost
    // through http_proxy, HTTP/127.0.0.1 through config.ini.
    const QString proxyName = systemProxy ? u"localhost:%1"_s.arg(squid.signInPort())
                                          : u"127.0.0.1:%1"_s.arg(squid.signInPort());
    if (systemProxy)
        env.insert(u"http_proxy"_s, u"http://"_s + proxyName);
    const QString tag = QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-').remove(u',');
    const QStringList ids{u"SSO-%1-1"_s.arg(tag), u"SSO-%1-2"_s.arg(tag)};
    m_shop.setShipments({shipment(ids[0]), shipment(ids[1])});
    ProgramCopy copy;
    QVERIFY(copy.make(program, systemProxy ? QByteArray()
                               : !password.isEmpty() ? configIni(squid.signInPort(), kClerk.name, password)
                                              : configIni(squid.signInPort())));
    QStringList arguments = ids;
    if (program != kWindow)
        arguments.prepend(u"--jobs=1"_s);
    const ProgramRun run = runTested(program, copy.path(), arguments, env);
    QVERIFY(run.ended);
    QVERIFY(!run.crashed);
    if (signedInAs.isEmpty()) {
        QCOMPARE(run.out, QByteArray());
        const QString text = message.arg(proxyName);
        QCOMPARE(QString::fromUtf8(run.err), ids[0] + u": "_s + text + u'\n' + ids[1] + u": "_s + text + u'\n');
        for (const QString &id : ids)
            QCOMPARE(m_shop.requestsFor(id).size(), 0);
    } else {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.out.count("Номер\tSSO-"), 2);
    }
    for (const QString &id : ids) {
        QVERIFY(waitFor([&] { return !squid.logFor(id).isEmpty(); }, 5s));
        const QList<SquidLogEntry> entries = squid.logFor(id);
        // No loop: without a ticket libcurl asks once more before it gives
        // Negotiate up, so a check meets at most two 407s.
        const auto challenged = std::count_if(entries.begin(), entries.end(),
                                              [](const SquidLogEntry &e) { return e.status == 407; });
        QVERIFY2(challenged <= (ticket ? 1 : 2), qPrintable(QString::number(challenged)));
        // With a ticket the first check learns the scheme, and the next signs in with its first try.
        if (ticket && id == ids[1])
            QCOMPARE(challenged, 0);
        if (!signedInAs.isEmpty()) {
            QCOMPARE(entries.last().status, 200);
            QCOMPARE(entries.last().user, signedInAs);
        }
        for (const QByteArray &authorization : squid.authorizationsFor(id)) {
            // The password in clear only when no ticket could sign in.
            if (signedInAs != kClerk.name)
                QVERIFY2(!authorization.startsWith("Basic"), authorization.constData());
        }
    }
}

void TestInteropOffice::signsInToATunnel_data()
{
    QTest::addColumn<bool>("ticket");
    QTest::addColumn<QString>("signedInAs");

    QTest::newRow("ticket") << true << kDomainClerk.name + u'@' + QString::fromLatin1(KerberosRealm::kRealm);
    // Negotiate fails on CONNECT's 407 too: the password then goes in Basic.
    QTest::newRow("no ticket, User and Pass") << false << kClerk.name;
}

// An https address goes through a tunnel (CONNECT), which the proxy signs
// in like any request; the sign-in, its fallback included, is the same.
// What answers behind the tunnel does not matter here.
void TestInteropOffice::signsInToATunnel()
{
    QFETCH(bool, ticket);
    QFETCH(QString, signedInAs);

    QTemporaryDir desk;
    QVERIFY(desk.isValid());
    if (ticket)
        QVERIFY2(m_realm.kinit(desk.path()), qPrintable(m_realm.diagnostics()));
    ProgramCopy copy;
    QVERIFY(copy.make(kTrack, configIni(m_negotiateAndBasic.signInPort(), kClerk.name, kClerk.password)));
    QTcpServer closing;
    QVERIFY(closing.listen(QHostAddress::LocalHost));
    QObject::connect(&closing, &QTcpServer::newConnection, &closing, [&closing] {
        while (QTcpSocket *socket = closing.nextPendingConnection())
            socket->close();
    });
    const QString target = u"%1:%2"_s.arg(kService.host()).arg(closing.serverPort());
    // Only this run's lines: a CONNECT names no more than host and port, and
    // the port may be one an earlier row's listener had.
    const qsizetype logged = m_negotiateAndBasic.log().size();
    const ProgramRun run = runProgram(copy.path(), {u"--service-url"_s, u"https://"_s + target, u"TUNNEL"_s},
                                      m_realm.environment(desk.path()));
    QVERIFY(run.ended);
    QCOMPARE(run.exitCode, 1);
    QList<SquidLogEntry> tunnel;
    QVERIFY(waitFor([&] {
        tunnel.clear();
        for (const SquidLogEntry &entry : m_negotiateAndBasic.log().sliced(logged)) {
            if (entry.url == target)
                tunnel << entry;
        }
        return !tunnel.isEmpty() && tunnel.last().status != 407;
    }, 5s));
    QStringList seen;
    for (const SquidLogEntry &entry : tunnel)
        seen << u"%1 %2"_s.arg(entry.status).arg(entry.user.isEmpty() ? u"-"_s : entry.user);
    QCOMPARE(tunnel.last().user, signedInAs);
    QVERIFY2(tunnel.size() <= 3, qPrintable(seen.join(u", "_s) + u"; "_s + QString::fromUtf8(run.err)));
}

void TestInteropOffice::kerberosServerDownStopsNothing_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("silent"); // the KDC takes connections and never answers, else refuses them
    QTest::addColumn<QString>("message"); // %1: the KDC, %2: squid; empty: Esc cancels the check

    const QString silent = u"Сервер Kerberos (KDC) %1 не ответил за 30 с: билет для входа на прокси-сервер %2 не "
                           "получен. Проверка прервана."_s;
    const QString refused = u"Сервер Kerberos (KDC) %1 недоступен: билет для входа на прокси-сервер %2 не получен. "
                            "Проверка прервана."_s;
    QTest::newRow("ornika-track, silent KDC, ends within its limit") << kTrack << true << silent;
    QTest::newRow("window, silent KDC, takes Esc at once") << kWindow << true << QString();
    QTest::newRow("ornika-track, KDC refuses") << kTrack << false << refused;
    QTest::newRow("window, KDC refuses") << kWindow << false << refused;
}

void TestInteropOffice::kerberosServerDownStopsNothing()
{
    QFETCH(QString, program);
    QFETCH(bool, silent);
    QFETCH(QString, message);

    // The user has a ticket-granting ticket from the realm's KDC; the one
    // the configuration names from then on takes the connections (TCP) and
    // the datagrams (UDP) and never answers, or has nothing listening, so
    // the service ticket for the Negotiate-only squid is asked for in vain.
    QTemporaryDir desk;
    QVERIFY(desk.isValid());
    QVERIFY2(m_realm.kinit(desk.path()), qPrintable(m_realm.diagnostics()));
    QTcpServer silentTcp;
    QVERIFY(silentTcp.listen(QHostAddress::LocalHost));
    QUdpSocket silentUdp;
    QVERIFY(silentUdp.bind(QHostAddress::LocalHost, silentTcp.serverPort()));
    const quint16 kdcPort = silentTcp.serverPort();
    if (!silent) {
        silentTcp.close();
        silentUdp.close();
    }
    const QString kdc = u"127.0.0.1:%1"_s.arg(kdcPort);
    QFile realConfig(m_realm.config());
    QVERIFY(realConfig.open(QIODevice::ReadOnly));
    const QString config = QString::fromUtf8(realConfig.readAll())
                               .replace(QRegularExpression(u"kdc = 127\\.0\\.0\\.1:\\d+"_s), u"kdc = "_s + kdc);
    QVERIFY(config.contains(kdc));
    QFile downConfig(desk.filePath(u"krb5-down.conf"_s));
    QVERIFY(downConfig.open(QIODevice::WriteOnly));
    downConfig.write(config.toUtf8());
    downConfig.close();
    QProcessEnvironment env = m_realm.environment(desk.path());
    env.insert(u"KRB5_CONFIG"_s, downConfig.fileName());
    // The thread that waits on the KDC is left to end by itself when the
    // program ends; LeakSanitizer's scan at exit cannot stop it.
    env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0"_s);
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(m_negotiate.signInPort())));
    const QString id = u"KDC-DOWN"_s;

    if (message.isEmpty()) {
        // Esc a second into the check must end it within a second, as the
        // hand measures it; then the window closes and the program ends.
        env.insert(u"ORNIKA_DRIVER_INTERRUPT"_s, u"esc:1000:1000"_s);
        const ProgramRun run = runProgram(copy.path(), {id}, env, 25s);
        QVERIFY2(run.ended, "the window did not end");
        QVERIFY(!run.crashed);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(QString::fromUtf8(run.err), id + u": отменено\n"_s);
        return;
    }
    // Within the check's 30-second limit, with room for the process to end;
    // held up in the Kerberos exchange ornika-track took 50 s.
    const ProgramRun run = runProgram(copy.path(), {id}, env, 40s);
    QVERIFY2(run.ended, "the program outlived the check's limit");
    QVERIFY(!run.crashed);
    QCOMPARE(QString::fromUtf8(run.err),
             id + u": "_s + message.arg(kdc, u"127.0.0.1:%1"_s.arg(m_negotiate.signInPort())) + u'\n');
    if (program == kTrack)
        QCOMPARE(run.exitCode, 1);
}

void TestInteropOffice::checksAllDayThroughSquidClosingIdleConnections_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<int>("jobs"); // ornika-track's --jobs; 0: the window

    QTest::newRow("ornika-track --jobs 1, ids on stdin") << kTrack << 1;
    QTest::newRow("ornika-track --jobs 4, ids on stdin") << kTrack << 4;
    QTest::newRow("window") << kWindow << 0;
}

void TestInteropOffice::checksAllDayThroughSquidClosingIdleConnections()
{
    QFETCH(QString, program);
    QFETCH(int, jobs);
    // squid closes a client's connection after a second of quiet; checks a
    // second apart, give or take, find it just closed or closing.
    constexpr int kChecks = 18;
    constexpr int kPauseMs = 800, kPauseSpreadMs = 400;

    Squid squid;
    squid.setExtraConfig(u"client_idle_pconn_timeout 1 second\n"_s);
    QVERIFY2(squid.start(m_shop.port(), kService.host(), {kClerk}), qPrintable(squid.diagnostics()));
    const QString tag = jobs == 0 ? u"W"_s : u"T%1"_s.arg(jobs);
    QStringList ids;
    QList<PhpShop::Shipment> shipments;
    for (int i = 0; i < kChecks; ++i) {
        ids << u"IDLE-%1-%2"_s.arg(tag).arg(i);
        shipments << shipment(ids.back());
    }
    m_shop.setShipments(shipments);
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(squid.openPort())));
    QProcessEnvironment env = cleanEnvironment();

    QProcess process;
    process.setProcessEnvironment(env);
    if (jobs == 0) {
        env.insert(u"ORNIKA_DRIVER_PAUSE"_s, u"%1:%2"_s.arg(kPauseMs).arg(kPauseMs + kPauseSpreadMs));
        process.setProcessEnvironment(env);
        process.start(copy.path(), ids);
    } else {
        process.start(copy.path(), {u"--jobs"_s, QString::number(jobs), u"-"_s});
    }
    QVERIFY(process.waitForStarted());
    if (jobs != 0) {
        // A clerk's scanner: one id, then a pause.
        for (const QString &id : ids) {
            process.write((id + u'\n').toUtf8());
            QTest::qWait(kPauseMs + static_cast<int>(QRandomGenerator::global()->bounded(kPauseSpreadMs + 1)));
        }
        process.closeWriteChannel();
    }
    QVERIFY(waitFor([&] { return process.state() == QProcess::NotRunning; }, 60s));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput().count("Номер\tIDLE-"), kChecks);
    for (const QString &id : ids)
        QCOMPARE(m_shop.requestsFor(id).size(), 1);
}

void TestInteropOffice::followsTheProxyToAnotherScheme_data()
{
    QTest::addColumn<QString>("program");

    QTest::newRow("ornika-track --jobs 1, ids on stdin") << kTrack;
    QTest::newRow("window") << kWindow;
}

// The administrator changes squid's sign-in between two checks of one run
// (squid -k reconfigure): the check after the change answers the proxy's new
// challenge, and no credentials go in a scheme squid offered neither then
// nor in the challenge it made before.
void TestInteropOffice::followsTheProxyToAnotherScheme()
{
    QFETCH(QString, program);
    using Scheme = Squid::Scheme;
    const QList<std::pair<Scheme, QByteArray>> schemes{
        {Scheme::Basic, "Basic"},         {Scheme::Digest, "Digest"}, {Scheme::Negotiate, "Negotiate"},
        {Scheme::Basic, "Basic"},         {Scheme::Ntlm, "NTLM"},     {Scheme::Digest, "Digest"},
        {Scheme::NegotiateAndBasic, "Negotiate"}, {Scheme::Basic, "Basic"}};

    QTemporaryDir desk;
    QVERIFY(desk.isValid());
    QVERIFY2(m_realm.kinit(desk.path()), qPrintable(m_realm.diagnostics()));
    // squid keeps a connection's NTLM or Negotiate sign-in across a
    // reconfiguration: each check after one comes on a new connection.
    Squid squid;
    squid.setExtraConfig(u"client_idle_pconn_timeout 1 second\n"_s);
    QVERIFY2(squid.start(m_shop.port(), kService.host(), {kClerk}, schemes[0].first, &m_realm),
             qPrintable(squid.diagnostics()));
    const QString tag = program == kWindow ? u"W"_s : u"T"_s;
    QStringList ids;
    QList<PhpShop::Shipment> shipments;
    for (qsizetype i = 0; i < schemes.size(); ++i) {
        ids << u"FOLLOW-%1-%2-%3"_s.arg(tag).arg(i).arg(QString::fromLatin1(schemes[i].second));
        shipments << shipment(ids.back());
    }
    m_shop.setShipments(shipments);
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(squid.signInPort(), kClerk.name, kClerk.password)));
    QProcessEnvironment env = m_realm.environment(desk.path());
    env.insert(u"ORNIKA_DRIVER_STEP"_s, u"1"_s);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(copy.path(), program == kWindow ? ids : QStringList{u"--jobs"_s, u"1"_s, u"-"_s});
    QVERIFY(process.waitForStarted());
    QByteArray out, err;
    for (qsizetype i = 0; i < schemes.size(); ++i) {
        if (i > 0) {
            QVERIFY(waitFor([&] { return !serverHoldsConnection(squid.signInPort()); }, 10s));
            QVERIFY2(squid.reconfigure(schemes[i].first), qPrintable(squid.diagnostics()));
        }
        // ornika-track reads the identifier, the window's hand a go.
        if (program != kWindow)
            process.write((ids[i] + u'\n').toUtf8());
        else if (i > 0)
            process.write("\n");
        // The check has ended once its row or its message is out.
        const QByteArray id = ids[i].toUtf8();
        QVERIFY(waitFor([&] {
            out += process.readAllStandardOutput();
            err += process.readAllStandardError();
            return out.contains("\t" + id + '\n') || err.contains(id + ": ");
        }, 30s));
    }
    process.closeWriteChannel();
    QVERIFY(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30s));
    out += process.readAllStandardOutput();
    err += process.readAllStandardError();
    QVERIFY2(err.isEmpty(), err.constData());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(out.count("Номер\tFOLLOW-"), schemes.size());
    for (qsizetype i = 0; i < schemes.size(); ++i) {
        QVERIFY(waitFor([&] { return !squid.logFor(ids[i]).isEmpty() && squid.logFor(ids[i]).last().status == 200; },
                        5s));
        QCOMPARE(m_shop.requestsFor(ids[i]).size(), 1);
        const QList<QByteArray> sent = squid.authorizationsFor(ids[i]);
        QStringList seen;
        for (const SquidLogEntry &entry : squid.logFor(ids[i]))
            seen << QString::number(entry.status);
        for (qsizetype k = 0; k < sent.size(); ++k)
            seen[k] += u' ' + (sent[k].isEmpty() ? u"-"_s : QString::fromLatin1(sent[k].split(' ').value(0)));
        const QString said = ids[i] + u": "_s + seen.join(u", "_s);
        qInfo("%s", qPrintable(said));
        // One request more than a check that signs in at once, and NTLM's
        // handshake.
        const qsizetype most = schemes[i].first == Scheme::Ntlm ? 3 : 2;
        QVERIFY2(sent.size() <= most && sent.size() == seen.size(), qPrintable(said));
        // Only the check's first request goes before squid has said what it
        // wants now: it may carry the scheme squid asked for last.
        for (qsizetype k = 0; k < sent.size(); ++k) {
            const bool lastAsked = k == 0 && i > 0 && sent[k].startsWith(schemes[i - 1].second + ' ');
            QVERIFY2(sent[k].isEmpty() || lastAsked || sent[k].startsWith(schemes[i].second + ' '), qPrintable(said));
        }
    }
}

void TestInteropOffice::signsInToDigestOnceACheckOverFreshConnections_data()
{
    QTest::addColumn<QString>("program");

    QTest::newRow("ornika-track --jobs 1, ids on stdin") << kTrack;
    QTest::newRow("window") << kWindow;
}

// Digest's nonce answers the next check at once also over a new connection:
// squid closes every idle connection after a second, so no check of a clerk
// scanning a parcel every 1.2-1.5 s finds the last one's still open.
void TestInteropOffice::signsInToDigestOnceACheckOverFreshConnections()
{
    QFETCH(QString, program);
    constexpr int kChecks = 30;
    constexpr int kPauseMs = 1200, kPauseSpreadMs = 300;

    Squid squid;
    squid.setExtraConfig(u"client_idle_pconn_timeout 1 second\n"_s);
    QVERIFY2(squid.start(m_shop.port(), kService.host(), {kClerk}, Squid::Scheme::Digest),
             qPrintable(squid.diagnostics()));
    const QString tag = program == kWindow ? u"W"_s : u"T"_s;
    QStringList ids;
    QList<PhpShop::Shipment> shipments;
    for (int i = 0; i < kChecks; ++i) {
        ids << u"FRESH-DIGEST-%1-%2"_s.arg(tag).arg(i);
        shipments << shipment(ids.back());
    }
    m_shop.setShipments(shipments);
    ProgramCopy copy;
    QVERIFY(copy.make(program, configIni(squid.signInPort(), kClerk.name, kClerk.password)));
    QProcessEnvironment env = cleanEnvironment();
    env.insert(u"ORNIKA_DRIVER_PAUSE"_s, u"%1:%2"_s.arg(kPauseMs).arg(kPauseMs + kPauseSpreadMs));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(copy.path(), program == kWindow ? ids : QStringList{u"--jobs"_s, u"1"_s, u"-"_s});
    QVERIFY(process.waitForStarted());
    if (program != kWindow) {
        for (const QString &id : ids) {
            process.write((id + u'\n').toUtf8());
            QTest::qWait(kPauseMs + static_cast<int>(QRandomGenerator::global()->bounded(kPauseSpreadMs + 1)));
        }
        process.closeWriteChannel();
    }
    QVERIFY(waitFor([&] { return process.state() == QProcess::NotRunning; }, 90s));
    QCOMPARE(process.readAllStandardError(), QByteArray());
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(process.readAllStandardOutput().count("Номер\tFRESH-DIGEST-"), kChecks);
    QVERIFY(waitFor([&] { return !squid.logFor(ids.back()).isEmpty(); }, 5s));
    qsizetype requests = 0;
    for (const QString &id : ids)
        requests += squid.logFor(id).size();
    qInfo("%lld requests in squid's log for %d checks", static_cast<long long>(requests), kChecks);
    // The first check learns the nonce; every later one is one request.
    QVERIFY2(requests <= kChecks + 1, qPrintable(QString::number(requests)));
}

QTEST_GUILESS_MAIN(TestInteropOffice)
#include "tst_interop_office.moc"
