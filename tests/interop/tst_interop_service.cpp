// ornika-track against a real PHP shop (PHP's built-in server on 127.0.0.1),
// straight, without a proxy. PHP's server ends every body by closing the
// connection: no Content-Length, "Connection: close".

#include "InteropPrograms.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <set>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Runs ornika-track as a separate process and judges it from both ends: by its output and exit
// code, and by what the shop recorded of the requests that reached it. Each test loads the shop
// with shipments, calls runProgram, then compares the two sides. The shop and the trap are started
// once and shared by all tests, so a test keeps its requests apart by using identifiers of its own
// or by counting from a figure taken before the run. The trap counts connections that a refused
// address must not cause.
const QByteArray kUserAgent = "OrnikaTracking WebClient (Brimvex Soft)/1.0";

// The expected stdout for one shipment: five lines of label, tab and value, each ended by a
// newline. For ORN-1001 the first is "Номер", a tab, then "ORN-1001". Tests compare it byte for
// byte, so the order of rows and the last newline count too.
QByteArray rowsOf(const PhpShop::Shipment &s)
{
    return (u"Номер\t"_s + s.id + u"\nДата отправки\t"_s + s.datetime + u"\nОтправитель\t"_s + s.company
            + u"\nПолучатель\t"_s + s.adress + u"\nСтатус\t"_s + s.status + u"\n"_s)
        .toUtf8();
}

// True if at least one Russian letter is present. Ё and ё are listed on their own because they lie
// outside the ranges А-Я and а-я in Unicode.
bool hasCyrillic(const QByteArray &utf8)
{
    return QString::fromUtf8(utf8).contains(QRegularExpression(u"[А-Яа-яЁё]"_s));
}

// Listens where the client must never go, and counts who came anyway.
class Trap final
{
public:
    bool listen()
    {
        // Runs only while the event loop turns, so the count can lag behind the connections the
        // system has already accepted. The inner loop empties the whole queue. Sockets are kept
        // open and never answered.
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                m_peerPorts += socket->peerPort();
                socket->setParent(&m_server);
            }
        });
        // No port is given, so the system picks a free one; port() is meaningful only after this
        // has succeeded.
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }
    // A connection of our own, made after the run: the listener takes
    // connections in the order they came, so once it has taken this one it
    // has taken any that the program made before.
    bool hasTakenAProbe()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port());
        if (!probe.waitForConnected(5'000))
            return false;
        // The probe's local port is the peer port the listener sees, which is how this connection
        // is told from others.
        const quint16 probePort = probe.localPort();
        // waitForConnected() can succeed before m_server has handed the connection over. Waiting
        // here turns the event loop, so that the handler in listen() gets to run.
        return QTest::qWaitFor([&] { return m_peerPorts.contains(probePort); }, 5'000);
    }

private:
    QTcpServer m_server;
    int m_connections = 0;
    QList<quint16> m_peerPorts;
};

} // namespace

class TestInteropService final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void printsFiveRowsOfWhatWasTyped_data();
    void printsFiveRowsOfWhatWasTyped();
    void carriesSessionToNextCheck();
    void followsRedirects_data();
    void followsRedirects();
    void reportsErrorStatuses_data();
    void reportsErrorStatuses();
    void refusesOtherSchemes_data();
    void refusesOtherSchemes();
    void sendsOneRequestPerCheckOnBusyMachine_data();
    void sendsOneRequestPerCheckOnBusyMachine();

private:
    PhpShop m_shop;
    // Holds the planted file of refusesOtherSchemes_data(); the directory is deleted along with
    // this object.
    QTemporaryDir m_files;
    Trap m_trap;
};

// A failure here makes Qt Test skip the test functions. The trap has to be listening before
// refusesOtherSchemes_data() runs, since that puts its port into the addresses.
void TestInteropService::initTestCase()
{
    QVERIFY2(QFileInfo::exists(kTrack), qPrintable(kTrack));
    QVERIFY(m_shop.start());
    QVERIFY(m_trap.listen());
    QVERIFY(m_files.isValid());
}

void TestInteropService::cleanupTestCase()
{
    m_shop.stop();
}

void TestInteropService::printsFiveRowsOfWhatWasTyped_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("id");

    // & = # + % typed inside an identifier belong to it, and PHP must see
    // them there: not as a second parameter, a fragment, a space or an escape.
    const QStringList ids{u"ORN-1001"_s, u"A&B=1#2+3%"_s, u"ОРН-7/Б"_s, u"Ж&Щ=5#6+7% скидка"_s};
    // Three pages by four identifiers make twelve rows. The empty page is labelled "utf-8", the
    // others by their path without the slash.
    for (const QString &page : {u""_s, u"/escaped"_s, u"/cp1251"_s}) {
        const QString name = page.isEmpty() ? u"utf-8"_s : page.mid(1);
        for (const QString &id : ids)
            QTest::addRow("%s, %s", qPrintable(name), id.toUtf8().constData()) << page << id;
    }
}

void TestInteropService::printsFiveRowsOfWhatWasTyped()
{
    QFETCH(QString, page);
    QFETCH(QString, id);

    const PhpShop::Shipment expected = shipment(id);
    m_shop.setShipments({expected});
    // The same identifier comes round once for each page, so requests from earlier rows may
    // already be on record; mid(before) below leaves them out.
    const qsizetype before = m_shop.requestsFor(id).size();
    const ProgramRun run = runProgram(kTrack, {u"--service-url"_s, m_shop.origin(page), id});
    QVERIFY(run.ended);
    // Errors are compared before the output, so that a failed run shows its message and not just
    // missing rows.
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, rowsOf(expected));
    QCOMPARE(run.exitCode, 0);

    const QList<QJsonObject> seen = m_shop.requestsFor(id).mid(before);
    // Exactly one: a repeated request would show here even if the output were right. It also
    // guards seen[0], as a failed QCOMPARE leaves the function.
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen[0].value(u"agent"_s).toString().toUtf8(), kUserAgent);
}

void TestInteropService::carriesSessionToNextCheck()
{
    const QStringList ids{u"SESSION-1"_s, u"SESSION-2"_s};
    m_shop.setShipments({shipment(ids[0]), shipment(ids[1])});
    // One after the other: a cookie goes with the checks started after the
    // reply that set it.
    const ProgramRun run = runProgram(kTrack, {u"--jobs"_s, u"1"_s, u"--service-url"_s, m_shop.origin(), ids[0], ids[1]});
    QVERIFY(run.ended);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);

    const QList<QJsonObject> first = m_shop.requestsFor(ids[0]);
    const QList<QJsonObject> second = m_shop.requestsFor(ids[1]);
    QCOMPARE(first.size(), 1);
    QCOMPARE(second.size(), 1);
    // The first request carries no cookie, so the session it reports was begun by the shop's reply
    // and not left over from an earlier run.
    QCOMPARE(first[0].value(u"cookie"_s).toString(), QString());
    const QString session = first[0].value(u"session"_s).toString();
    QVERIFY(!session.isEmpty());
    QCOMPARE(second[0].value(u"cookie"_s).toString(), u"PHPSESSID="_s + session);
    QCOMPARE(second[0].value(u"session"_s).toString(), session);
    // The count lives on the shop's side: 2 shows that the second check continued the first one's
    // session, beyond merely sending its cookie.
    QCOMPARE(second[0].value(u"checks"_s).toInt(), 2);
}

void TestInteropService::followsRedirects_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("answered");

    // Both rows cause six requests. With five hops the sixth request gets the answer; with six it
    // gets one more Location, which must not be followed.
    QTest::newRow("5 hops, then the answer") << u"/moved5"_s << u"MOVED-Ж5"_s << true;
    QTest::newRow("6 hops: one too many") << u"/moved6"_s << u"MOVED-Ж6"_s << false;
}

void TestInteropService::followsRedirects()
{
    QFETCH(QString, page);
    QFETCH(QString, id);
    QFETCH(bool, answered);

    m_shop.setShipments({shipment(id)});
    const ProgramRun run = runProgram(kTrack, {u"--service-url"_s, m_shop.origin(page), id});
    QVERIFY(run.ended);
    if (answered) {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, rowsOf(shipment(id)));
        QCOMPARE(run.exitCode, 0);
    } else {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.err, (id + u": Maximum number of redirections (5) exceeded\n"_s).toUtf8());
        QCOMPARE(run.exitCode, 1);
    }
    // The first request and five hops, every one with the id intact; never a
    // seventh request after the sixth Location.
    const QList<QJsonObject> seen = m_shop.requestsFor(id);
    QCOMPARE(seen.size(), 6);
    // Comparing each hop with its position, 0 to 5, catches a hop skipped or asked twice even when
    // the total is still six.
    for (int hop = 0; hop < 6; ++hop)
        QCOMPARE(seen[hop].value(u"hop"_s).toInt(), hop);
}

void TestInteropService::reportsErrorStatuses_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("message");

    QTest::newRow("404 with the shop's JSON error")
        << QString() << u"NOT-THERE"_s << u"Сервис не вернул данных об отправлении (код ответа HTTP: 404)."_s;
    QTest::newRow("500 with an HTML page")
        << u"/broken"_s << u"BROKEN-1"_s << u"Ответ сервиса не является объектом JSON (код ответа HTTP: 500)."_s;
}

void TestInteropService::reportsErrorStatuses()
{
    QFETCH(QString, page);
    QFETCH(QString, id);
    QFETCH(QString, message);

    // With no shipments loaded, the identifier of the 404 row is unknown to the shop.
    m_shop.setShipments({});
    const ProgramRun run = runProgram(kTrack, {u"--service-url"_s, m_shop.origin(page), id});
    QVERIFY(run.ended);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.err, (id + u": "_s + message + u'\n').toUtf8());
    QCOMPARE(run.exitCode, 1);
    // An error reply is final: the program reports it and does not ask again.
    QCOMPARE(m_shop.requestsFor(id).size(), 1);
}

void TestInteropService::refusesOtherSchemes_data()
{
    QTest::addColumn<QString>("serviceUrl");
    QTest::addColumn<QString>("location");

    // A file that would read as a shipment, should anything open it.
    const QString folder = m_files.filePath(u"service"_s);
    QDir().mkpath(folder);
    QFile planted(folder + u"/tracking.php"_s);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    planted.write(R"({"invoice":"LOCAL-FILE","status":"read from disk"})");
    planted.close();

    const QString trap = u"127.0.0.1:%1"_s.arg(m_trap.port());
    // The last three schemes all point at the trap's port, so a connection made for any of them is
    // counted. The file scheme makes no connection; its guard is the planted shipment, which would
    // show up in the output.
    const QList<std::pair<const char *, QString>> targets{
        {"file", u"file://localhost"_s + folder},
        {"ftp", u"ftp://"_s + trap},
        {"gopher", u"gopher://"_s + trap},
        {"dict", u"dict://"_s + trap},
    };
    for (const auto &[scheme, target] : targets) {
        // Four schemes by two ways in make eight rows. Exactly one column is filled in each, and
        // the test tells the two ways apart by which one is empty.
        QTest::addRow("%s: as the service address", scheme) << target << QString();
        QTest::addRow("%s: in a Location", scheme)
            << QString() << target + u"/tracking.php?id=X"_s;
    }
}

void TestInteropService::refusesOtherSchemes()
{
    QFETCH(QString, serviceUrl);
    QFETCH(QString, location);

    // Made from the row's tag, for instance "ELSEWHERE-file:_in_a_Location", so it differs in each
    // row and requestsFor() needs no earlier count to subtract.
    const QString id = u"ELSEWHERE-%1"_s.arg(QString::fromUtf8(QTest::currentDataTag())).replace(u' ', u'_');
    m_shop.setShipments({shipment(id)});
    m_shop.setElsewhere({{id, location}});
    // Probes of earlier rows stay in the count, so this row is measured from here.
    const int trapped = m_trap.connections();
    const ProgramRun run = runProgram(
        kTrack, {u"--service-url"_s, serviceUrl.isEmpty() ? m_shop.origin(u"/elsewhere"_s) : serviceUrl, id});
    QVERIFY(run.ended);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.exitCode, 1);
    // One line, the identifier, then a sentence in Russian.
    QVERIFY2(run.err.startsWith((id + u": "_s).toUtf8()) && run.err.count('\n') == 1 && hasCyrillic(run.err),
             run.err.constData());
    // Must come before the count is read: until the probe has been taken, a connection made by the
    // program could still be waiting unseen.
    QVERIFY(m_trap.hasTakenAProbe());
    // The one extra connection is the probe itself. If two rows have run before and passed,
    // trapped is 2 and the count must now be 3.
    QCOMPARE(m_trap.connections(), trapped + 1);
    // A bad service address is refused before the shop hears anything; a bad Location takes the
    // one request that fetched it.
    QCOMPARE(m_shop.requestsFor(id).size(), location.isEmpty() ? 0 : 1);
}

void TestInteropService::sendsOneRequestPerCheckOnBusyMachine_data()
{
    QTest::addColumn<QString>("page");

    QTest::newRow("body ended by closing the connection") << QString();
    QTest::newRow("body with Content-Length") << u"/sized"_s;
}

void TestInteropService::sendsOneRequestPerCheckOnBusyMachine()
{
    QFETCH(QString, page);

    constexpr int kChecks = 300;
    QStringList ids;
    QList<PhpShop::Shipment> shipments;
    for (int i = 0; i < kChecks; ++i) {
        // Gives LOADC-0000 to LOADC-0299 for the first row and LOADS-0000 onwards for the second.
        // The letter keeps the rows' requests apart, so each can start from a count of 0.
        ids << u"LOAD%1-%2"_s.arg(page.isEmpty() ? u"C"_s : u"S"_s).arg(i, 4, 10, QLatin1Char('0'));
        shipments << shipment(ids.back());
    }
    m_shop.setShipments(shipments);
    const std::set<QString> wanted(ids.begin(), ids.end());
    // Counts requests, not identifiers: one asked for twice adds 2. Requests from other tests add
    // 0.
    const auto seenCount = [&] {
        qsizetype n = 0;
        for (const QJsonObject &request : m_shop.requests())
            n += wanted.count(request.value(u"id"_s).toString());
        return n;
    };
    const qsizetype before = seenCount();
    QCOMPARE(before, 0);

    ProgramRun run;
    {
        // The block ends the life of busy as soon as the run is over, before the results are
        // examined.
        const BusyMachine busy(3);
        run = runProgram(kTrack, QStringList{u"--service-url"_s, m_shop.origin(page)} + ids);
    }
    QVERIFY(run.ended);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // Each printed shipment has one such label, so this counts the answers whatever order they
    // came in.
    QCOMPARE(run.out.count("Номер\t"), kChecks);

    // Each identifier reached the shop exactly once.
    QMap<QString, int> times;
    for (const QJsonObject &request : m_shop.requests()) {
        const QString id = request.value(u"id"_s).toString();
        if (wanted.count(id))
            ++times[id];
    }
    QStringList twice;
    for (auto it = times.cbegin(); it != times.cend(); ++it) {
        // An identifier that never arrived has no entry in times and is not noticed here. The
        // total below covers that: with none repeated, 300 requests for 300 identifiers means one
        // each.
        if (it.value() != 1)
            twice << u"%1×%2"_s.arg(it.key()).arg(it.value());
    }
    QVERIFY2(twice.isEmpty(), qPrintable(u"%1 requests for %2 checks; more than once: %3"_s
                                             .arg(seenCount()).arg(kChecks).arg(twice.join(u", "_s))));
    QCOMPARE(seenCount(), kChecks);
}

QTEST_GUILESS_MAIN(TestInteropService)
#include "tst_interop_service.moc"
