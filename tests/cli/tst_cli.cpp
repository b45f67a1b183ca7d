#include "LoopbackHttpServer.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

const QString kTrackPath = QString::fromUtf8(ORNIKA_TRACK_PATH);
const HttpHeaders kJson{{"Content-Type"_ba, "application/json; charset=utf-8"_ba}};

struct Run
{
    bool finished = false; // exited normally within the wait
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Loopback traffic must not be sent to a proxy of the host.
    for (const QString &name : {u"http_proxy"_s, u"HTTP_PROXY"_s, u"https_proxy"_s, u"HTTPS_PROXY"_s,
                                u"all_proxy"_s, u"ALL_PROXY"_s, u"no_proxy"_s, u"NO_PROXY"_s})
        env.remove(name);
    // Numbers must not take the host's decimal separator.
    env.insert(u"LC_ALL"_s, u"C"_s);
    return env;
}

// Runs the program while this thread's event loop keeps serving the fixtures.
Run runTrack(const QStringList &arguments, const QString &program = kTrackPath)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(childEnvironment());
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    process.start();
    Run run;
    if (!process.waitForStarted())
        return run;
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.finished = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// The five labelled lines the program prints for one shipment.
QByteArray rows(const QString &invoice, const QString &datetime, const QString &company,
                const QString &adress, const QString &status)
{
    return (u"Номер\t"_s + invoice + u"\nДата отправки\t"_s + datetime + u"\nОтправитель\t"_s + company
            + u"\nПолучатель\t"_s + adress + u"\nСтатус\t"_s + status + u"\n"_s)
        .toUtf8();
}

QByteArray shipment(const QByteArray &invoice)
{
    return R"({"invoice":")" + invoice
        + R"(","datetime":"01.03.2024","company":"ОРНИКА","adress":"Москва","status":"В пути"})";
}

QByteArray shipmentRows(const QString &invoice)
{
    return rows(invoice, u"01.03.2024"_s, u"ОРНИКА"_s, u"Москва"_s, u"В пути"_s);
}

QByteArray queryId(const HttpRequest &request)
{
    return request.target.sliced(request.target.indexOf("?id=") + 4);
}

bool isOneLine(const QByteArray &text)
{
    return text.endsWith('\n') && text.count('\n') == 1;
}

} // namespace

class TestCli final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsFiveRows_data();
    void printsFiveRows();
    void checksEveryIdentifierOverOneConnection();
    void printsOneJsonObjectPerLine();
    void answersUsage_data();
    void answersUsage();
    void reportsFailureOnOneLine_data();
    void reportsFailureOnOneLine();
    void encodesIdentifierInQuery_data();
    void encodesIdentifierInQuery();
    void usesProxyFromConfigFile_data();
    void usesProxyFromConfigFile();
    void printsNameAndVersion();
};

void TestCli::initTestCase()
{
    QVERIFY2(QFileInfo::exists(kTrackPath), qPrintable(kTrackPath));
    // A config.ini there would route every case below through its proxy.
    QVERIFY(!QFileInfo::exists(QFileInfo(kTrackPath).dir().filePath(u"config.ini"_s)));
}

void TestCli::printsFiveRows_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("UTF-8, extra member ignored")
        << "application/json; charset=utf-8"_ba
        << R"({"extra":"x","status":"В пути","adress":"Москва, Тверская 1","company":"ООО «Ромашка»",)"
           R"("datetime":"01.03.2024","invoice":"ОРН-7"})"_ba
        << rows(u"ОРН-7"_s, u"01.03.2024"_s, u"ООО «Ромашка»"_s, u"Москва, Тверская 1"_s, u"В пути"_s);
    QTest::newRow("windows-1251")
        << "application/json; charset=windows-1251"_ba
        << "{\"invoice\":\"A1\",\"company\":\"\xce\xce\xce\",\"status\":\"\xc2 \xef\xf3\xf2\xe8\"}"_ba
        << rows(u"A1"_s, {}, u"ООО"_s, {}, u"В пути"_s);
}

void TestCli::printsFiveRows()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, expected);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", {{"Content-Type"_ba, contentType}}, body);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"A1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, expected);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
}

void TestCli::checksEveryIdentifierOverOneConnection()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        if (id == "MISSING")
            out.send(404, "Not Found", kJson, R"({"error":"Отправление не найдено"})"_ba);
        else if (id == "A-1")
            out.send(200, "OK", {{"Set-Cookie"_ba, "session=abc123; Path=/"_ba}, kJson.front()}, shipment(id));
        else
            out.send(200, "OK", kJson, shipment(id));
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"A-1"_s, u"MISSING"_s, u"A-3"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.out, shipmentRows(u"A-1"_s) + "\n" + shipmentRows(u"A-3"_s));
    QCOMPARE(run.err, u"MISSING: Сервис не вернул данных об отправлении (код ответа HTTP: 404).\n"_s.toUtf8());
    QCOMPARE(run.exitCode, 1);

    const QList<HttpRequest> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(server.connectionCount(), 1);
    for (const HttpRequest &request : requests)
        QCOMPARE(request.connectionIndex, 0);
    QVERIFY(!requests[0].hasHeader("Cookie"));
    QCOMPARE(requests[1].header("Cookie"), "session=abc123"_ba);
    QCOMPARE(requests[2].header("Cookie"), "session=abc123"_ba);
}

void TestCli::printsOneJsonObjectPerLine()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        // Members out of order, an extra one, a number, quotes and a backslash.
        if (queryId(request) == "J1")
            out.send(200, "OK", kJson,
                     R"({"status":1.5,"extra":[1],"adress":"Москва\\Тверская","company":"ООО \"Ромашка\"",)"
                     R"("datetime":"01.03.2024","invoice":"ОРН-7"})"_ba);
        else
            out.send(200, "OK", kJson, R"({"invoice":"J2","status":"Доставлено"})"_ba);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--json"_s, u"J1"_s, u"J2"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);

    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[2], QByteArray());
    const QList<QStringList> expected{
        {u"ОРН-7"_s, u"01.03.2024"_s, u"ООО \"Ромашка\""_s, u"Москва\\Тверская"_s, u"1.5"_s},
        {u"J2"_s, {}, {}, {}, u"Доставлено"_s},
    };
    const QList<QByteArray> members{"invoice", "datetime", "company", "adress", "status"};
    for (int i = 0; i < 2; ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(lines[i], &error);
        QVERIFY2(error.error == QJsonParseError::NoError, lines[i].constData());
        QVERIFY(document.isObject());
        const QJsonObject object = document.object();
        QCOMPARE(object.size(), members.size());
        qsizetype previous = -1;
        for (int m = 0; m < members.size(); ++m) {
            // QJsonObject sorts its keys, so the order is read from the text.
            const qsizetype at = lines[i].indexOf('"' + members[m] + "\":");
            QVERIFY2(at > previous, members[m].constData());
            previous = at;
            const QJsonValue value = object.value(QLatin1StringView(members[m]));
            QVERIFY(value.isString());
            QCOMPARE(value.toString(), expected[i][m]);
        }
    }
}

void TestCli::answersUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // An empty part means the channel must stay empty.
    QTest::addColumn<QString>("stdoutPart");
    QTest::addColumn<QString>("stderrPart");

    QTest::newRow("no identifier") << QStringList() << 2 << QString() << u"идентификатор"_s;
    QTest::newRow("unknown option") << QStringList{u"--bogus"_s, u"A1"_s} << 2 << QString() << u"bogus"_s;
    QTest::newRow("option without value") << QStringList{u"A1"_s, u"--service-url"_s} << 2 << QString()
                                          << u"service-url"_s;
    QTest::newRow("--help") << QStringList{u"--help"_s, u"A1"_s} << 0 << u"--json"_s << QString();
    QTest::newRow("-h") << QStringList{u"-h"_s} << 0 << u"--service-url"_s << QString();
}

void TestCli::answersUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutPart);
    QFETCH(QString, stderrPart);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    const Run run = runTrack(QStringList{u"--service-url"_s, server.origin()} + arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QString out = QString::fromUtf8(run.out);
    const QString err = QString::fromUtf8(run.err);
    if (stdoutPart.isEmpty())
        QCOMPARE(out, QString());
    else
        QVERIFY2(out.contains(stdoutPart) && out.contains(u"ID"_s), qPrintable(out));
    if (stderrPart.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(stderrPart), qPrintable(err));
    QCOMPARE(server.requests().size(), 0);
}

void TestCli::reportsFailureOnOneLine_data()
{
    QTest::addColumn<QByteArray>("raw"); // the fixture's every answer; empty: a refused port
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("exact");

    QTest::newRow("HTML 500")
        << "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 30\r\n\r\n"
           "<h1>Internal Server Error</h1>"_ba
        << u"500"_s << false;
    QTest::newRow("malformed chunked body")
        << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
           "zz\r\n{\"invoice\":\"A1\"}\r\n0\r\n\r\n"_ba
        << QString() << false;
    QTest::newRow("unknown charset")
        << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=x-no-such-set\r\nContent-Length: 16\r\n\r\n"
           "{\"invoice\":\"A1\"}"_ba
        << u"x-no-such-set"_s << false;
    QTest::newRow("refused port") << QByteArray() << QString() << false;
    QTest::newRow("redirect loop")
        << "HTTP/1.1 302 Found\r\nLocation: /tracking.php?id=A1\r\nContent-Length: 0\r\n\r\n"_ba
        << u"Maximum number of redirections (5) exceeded"_s << true;
}

void TestCli::reportsFailureOnOneLine()
{
    QFETCH(QByteArray, raw);
    QFETCH(QString, messagePart);
    QFETCH(bool, exact);

    LoopbackHttpServer server;
    QString origin;
    if (raw.isEmpty()) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        origin = u"http://127.0.0.1:%1"_s.arg(closed.serverPort());
        closed.close();
    } else {
        QVERIFY(server.listen());
        server.setHandler([&](const HttpRequest &, HttpResponder &out) { out.sendRaw(raw); });
        origin = server.origin();
    }
    const Run run = runTrack({u"--service-url"_s, origin, u"A1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.exitCode, 1);
    const QString err = QString::fromUtf8(run.err);
    QVERIFY2(isOneLine(run.err) && err.startsWith(u"A1: "_s) && err.size() > 5, qPrintable(err));
    if (exact)
        QCOMPARE(err, u"A1: "_s + messagePart + u"\n"_s);
    else
        QVERIFY2(err.contains(messagePart), qPrintable(err));
}

void TestCli::encodesIdentifierInQuery_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("Cyrillic and a space") << u"ОРН 1"_s << "/tracking.php?id=%D0%9E%D0%A0%D0%9D%201"_ba;
    QTest::newRow("query syntax") << u"A&b=c"_s << "/tracking.php?id=A%26b%3Dc"_ba;
    QTest::newRow("fragment and plus") << u"1#2+3"_s << "/tracking.php?id=1%232%2B3"_ba;
}

void TestCli::encodesIdentifierInQuery()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, target);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, shipment("X")); });
    const Run run = runTrack({u"--service-url"_s, server.origin(), identifier});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, shipmentRows(u"X"_s));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].target, target);
}

void TestCli::usesProxyFromConfigFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("right password") << u"Top$ecret-42"_s << true;
    QTest::newRow("wrong password") << u"Wrong$ecret-7"_s << false;
}

void TestCli::usesProxyFromConfigFile()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    const QByteArray expected = "Basic " + "agent:Top$ecret-42"_ba.toBase64();
    proxy.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        if (request.header("Proxy-Authorization") != expected)
            out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate"_ba, "Basic realm=\"x\""_ba}}, {});
        else
            out.send(200, "OK", kJson, shipment("A1"));
    });

    // config.ini is read beside the executable, so both go to a folder of our own.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString exeName = QFileInfo(kTrackPath).fileName();
    const QString program = dir.filePath(exeName);
    QVERIFY(QFile::copy(kTrackPath, program));
    QFile config(dir.filePath(u"config.ini"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(u"[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=%1\nUser=agent\nPass=%2\n"_s
                     .arg(proxy.port())
                     .arg(password)
                     .toUtf8());
    config.close();

    const Run run = runTrack({u"A1"_s}, program);
    QVERIFY(run.finished);
    const QList<HttpRequest> requests = proxy.requests();
    QVERIFY(!requests.isEmpty());
    for (const HttpRequest &request : requests)
        QCOMPARE(request.target, "http://www.ornika.ru/tracking.php?id=A1"_ba);
    if (accepted) {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, shipmentRows(u"A1"_s));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(requests.last().header("Proxy-Authorization"), expected);
    } else {
        QCOMPARE(run.out, QByteArray());
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(isOneLine(run.err) && run.err.startsWith("A1: "), run.err.constData());
    }
    for (const QByteArray &secret : {password.toUtf8(), ("agent:" + password.toUtf8()).toBase64()}) {
        QVERIFY(!run.out.contains(secret));
        QVERIFY(!run.err.contains(secret));
    }
    const QStringList entries = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(entries, (QStringList{u"config.ini"_s, exeName}));
}

void TestCli::printsNameAndVersion()
{
    const Run run = runTrack({u"--version"_s, u"A1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), u"ornika-track " PROJECT_VERSION "\n"_s);
    QCOMPARE(run.err, QByteArray());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
