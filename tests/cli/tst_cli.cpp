/*
 * Runs the built ornika-track program as a child process against loopback HTTP servers that live
 * in the test's own thread, and checks its standard output, standard error, exit status and the
 * requests that reached the servers. Most cases describe a handler, build an argument list, call
 * runTrack and compare the resulting Run with text made by rows and shipmentRows, the counterparts
 * of the JSON made by shipment. Because the servers answer from this thread's event loop, waiting
 * for the program has to keep that loop turning. Cases that must look at or stop the program
 * half-way drive a QProcess themselves and wait with QTest::qWaitFor. The terminal case forks by
 * hand to obtain a pseudo-terminal, and the console cases on Windows take a console of their own
 * before starting the program.
 */
#include "ChildProcesses.h"
#include "IdleClosingServer.h"
#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "ProgramRunner.h"
#include "ProxyEnvironment.h"
#include "ServiceAddress.h"
#include "SystemProxyInRegistry.h"
#include "UnderWine.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <QElapsedTimer>
#include <QHash>

#include <chrono>
#include <csignal>
#include <optional>
#include <vector>

#ifdef Q_OS_WIN
#include <qt_windows.h> // windows.h without its min and max macros
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <pty.h>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Comes from the build as a macro. kLookupHelper further down is computed from it during static
// initialisation, which works because objects of one source file are initialised in the order of
// their definitions; keep this one first.
const QString kTrackPath = QString::fromUtf8(ORNIKA_TRACK_PATH);

// Result of one run as the cases read it. The default value stands for a run that did not end in
// time, so a case checks finished before it trusts the other fields.
struct Run
{
    bool finished = false; // exited normally within the wait
    // Means something only when finished is true: after a crash runTrack still copies the number
    // it was given, and after a time-out it stays -1.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Starts from the host's environment, so the program finds its libraries as the test does, then
// removes and overrides. It returns a fresh copy each time; a case that wants a proxy variable
// inserts it into that copy afterwards, since an earlier one would meet the scrubbing.
QProcessEnvironment childEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Loopback traffic must not be sent to a proxy of the host.
    scrubProxyEnvironment(env);
    // Numbers must not take the host's decimal separator.
    env.insert(u"LC_ALL"_s, u"C"_s);
    return env;
}

// Runs the program while this thread's event loop keeps serving the fixtures.
// The input, when given, is its whole standard input.
Run runTrack(const QStringList &arguments, const QString &program = kTrackPath,
             const std::optional<QByteArray> &input = std::nullopt,
             const QProcessEnvironment &environment = childEnvironment())
{
    // The 60 seconds cover the whole run. A run that has not ended by then gives the default Run
    // and its partial output is dropped, while a crashed one keeps its output and exit code but
    // comes back with finished false.
    const ProgramRun run = runProgram(program, arguments, environment, 60s, input);
    if (!run.ended)
        return {};
    return Run{!run.crashed, run.exitCode, run.out, run.err};
}

// The five labelled lines the program prints for one shipment.
QByteArray rows(const QString &invoice, const QString &datetime, const QString &company,
                const QString &adress, const QString &status)
{
    // Each line is label, tab, value, line feed, so five line feeds in all and no blank line after
    // them. Callers put the empty line between two shipments themselves. A null string gives an
    // empty value: rows("A1", {}, ...) has the date line "Дата отправки", a tab and nothing more.
    return (u"Номер\t"_s + invoice + u"\nДата отправки\t"_s + datetime + u"\nОтправитель\t"_s + company
            + u"\nПолучатель\t"_s + adress + u"\nСтатус\t"_s + status + u"\n"_s)
        .toUtf8();
}

// The invoice is pasted in without JSON escaping, so it must already be fit for a JSON string. The
// raw value from queryId is, because a quote in an identifier arrives there as %22.
QByteArray shipment(const QByteArray &invoice)
{
    return R"({"invoice":")" + invoice
        + R"(","datetime":"01.03.2024","company":"ОРНИКА","adress":"Москва","status":"В пути"})";
}

// The values here repeat the ones in shipment and have to change together with them: a handler
// answers with shipment(id) and the case expects shipmentRows(id).
QByteArray shipmentRows(const QString &invoice)
{
    return rows(invoice, u"01.03.2024"_s, u"ОРНИКА"_s, u"Москва"_s, u"В пути"_s);
}

// Gives the identifier as it travelled, still percent-encoded: "/tracking.php?id=A%1A2" yields
// "A%1A2". The 4 is the length of "?id=". The target must contain that text, and id must be its
// last parameter, since everything up to the end is taken. Handlers that want the typed text
// decode it themselves.
QByteArray queryId(const HttpRequest &request)
{
    return request.target.sliced(request.target.indexOf("?id=") + 4);
}

// Replaces whatever the file held, as WriteOnly truncates. The QFile is closed when the function
// returns, so a program started afterwards reads the complete content and not what is left in a
// buffer.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Exactly one line feed, and it is the last byte. Empty text and "a\nb" fail; a lone "\n" passes,
// which is why callers also check how the line begins.
bool isOneLine(const QByteArray &text)
{
    return text.endsWith('\n') && text.count('\n') == 1;
}


} // namespace

// Qt Test runs the private slots in the order of their declaration and feeds each one the rows of
// the slot with the same name plus _data. The class has no data members: every case builds its own
// servers and folders, so a case can be run alone or moved.
class TestCli final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void printsFiveRows_data();
    void printsFiveRows();
    void checksEveryIdentifierOverOneConnection();
    void retriesADeadConnectionOnEveryCheck_data();
    void retriesADeadConnectionOnEveryCheck();
    void keepsItsConnectionsThroughABatch_data();
    void keepsItsConnectionsThroughABatch();
    void printsOneJsonObjectPerLine_data();
    void printsOneJsonObjectPerLine();
    void answersUsage_data();
    void answersUsage();
    void reportsFailureOnOneLine_data();
    void reportsFailureOnOneLine();
    void encodesIdentifierInQuery_data();
    void encodesIdentifierInQuery();
    void usesProxyFromConfigFile_data();
    void usesProxyFromConfigFile();
    void followsSystemProxy_data();
    void followsSystemProxy();
    void namesAMissingLookupHelper();
    void killedOutrightTakesItsStuckLookupAlong();
    void readsIdentifierLines_data();
    void readsIdentifierLines();
    void takesSourcesInTheirOrder();
    void startsPrintingBeforeInputEnds();
    void writesTables_data();
    void writesTables();
    void reportsHttpStatus_data();
    void reportsHttpStatus();
    void keepsControlCharactersOffTheTerminal_data();
    void keepsControlCharactersOffTheTerminal();
    void answersExitStatus_data();
    void answersExitStatus();
    void keepsInputOrderWhateverReplyOrder_data();
    void keepsInputOrderWhateverReplyOrder();
    void sendsFirstCookieWithEveryLaterCheck();
    void showsProgressOnlyOnTerminal_data();
    void showsProgressOnlyOnTerminal();
    void interruptionKeepsPrintedPrefix_data();
    void interruptionKeepsPrintedPrefix();
    void interruptionWhileProxyScriptHangsWarnsOfNothing();
    void writesWorkbookUnderAnyName_data();
    void writesWorkbookUnderAnyName();
    void showsRussianInAConsole();
    void printsNameAndVersion();
    void mapsTheProxyScriptRunnerOnlyWhereLibproxyHasSomethingToRead_data();
    void mapsTheProxyScriptRunnerOnlyWhereLibproxyHasSomethingToRead();
};

void TestCli::initTestCase()
{
    // A failure in initTestCase keeps Qt Test from running any other slot, so a wrong build path
    // shows up once, with the path as its message, and not as a failure of every case.
    QVERIFY2(QFileInfo::exists(kTrackPath), qPrintable(kTrackPath));
    // A config.ini there would route every case below through its proxy.
    QVERIFY(!QFileInfo::exists(QFileInfo(kTrackPath).dir().filePath(u"config.ini"_s)));
}

void TestCli::printsFiveRows_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("expected");

    // The reply lists its members in reverse and adds one the program does not print. The expected
    // rows keep the fixed order, so the output must follow the program's own order and not the
    // reply's.
    QTest::newRow("UTF-8, extra member ignored")
        << "application/json; charset=utf-8"_ba
        << R"({"extra":"x","status":"В пути","adress":"Москва, Тверская 1","company":"ООО «Ромашка»",)"
           R"("datetime":"01.03.2024","invoice":"ОРН-7"})"_ba
        << rows(u"ОРН-7"_s, u"01.03.2024"_s, u"ООО «Ромашка»"_s, u"Москва, Тверская 1"_s, u"В пути"_s);
    // The bytes are single-byte Cyrillic and become readable only if the charset of the
    // Content-Type header is honoured. The reply also leaves out datetime and adress, whose lines
    // must still be printed, with empty values.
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
    // Capturing the row's values by reference works because the handler is called while runTrack
    // below is waiting, when all these locals are still alive. The server is declared in the same
    // scope for the same reason.
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", {{"Content-Type"_ba, contentType}}, body);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"A1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, expected);
    QCOMPARE(run.exitCode, 0);
    // One identifier costs one request: a repeated or probing request would leave the output
    // unchanged and be seen here alone.
    QCOMPARE(server.requests().size(), 1);
}

void TestCli::checksEveryIdentifierOverOneConnection()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        // The body of this 404 is JSON but holds no shipment, so the check fails with a message
        // and prints no rows. It sits in the middle of the batch to show that a failure costs
        // neither the connection nor the cookie.
        if (id == "MISSING")
            out.send(404, "Not Found", kJson, R"({"error":"Отправление не найдено"})"_ba);
        else if (id == "A-1")
            out.send(200, "OK", {{"Set-Cookie"_ba, "session=abc123; Path=/"_ba}, kJson.front()}, shipment(id));
        else
            out.send(200, "OK", kJson, shipment(id));
    });
    // With one job the checks run strictly one after another, which is what lets requests[0], [1]
    // and [2] below be matched to A-1, MISSING and A-3.
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--jobs"_s, u"1"_s, u"A-1"_s, u"MISSING"_s,
                              u"A-3"_s});
    QVERIFY(run.finished);
    // The failed identifier leaves no gap in standard output. The empty line separates two printed
    // shipments, so A-1 and A-3 stand next to each other with a single one between them.
    QCOMPARE(run.out, shipmentRows(u"A-1"_s) + "\n" + shipmentRows(u"A-3"_s));
    QCOMPARE(run.err, u"MISSING: Сервис не вернул данных об отправлении (код ответа HTTP: 404).\n"_s.toUtf8());
    QCOMPARE(run.exitCode, 1);

    const QList<HttpRequest> requests = server.requests();
    QCOMPARE(requests.size(), 3);
    QCOMPARE(server.connectionCount(), 1);
    for (const HttpRequest &request : requests)
        QCOMPARE(request.connectionIndex, 0);
    // The first request goes out before any cookie exists. The second and third must both carry
    // the one from A-1's reply, cut down to name and value without the Path attribute.
    QVERIFY(!requests[0].hasHeader("Cookie"));
    QCOMPARE(requests[1].header("Cookie"), "session=abc123"_ba);
    QCOMPARE(requests[2].header("Cookie"), "session=abc123"_ba);
}

void TestCli::retriesADeadConnectionOnEveryCheck_data()
{
    QTest::addColumn<int>("jobs");

    QTest::newRow("--jobs 1") << 1;
    QTest::newRow("--jobs 4") << 4;
}

// Each identifier has to come out complete and standard error has to stay empty, so a connection
// lost between checks must not be noticeable to the user. It runs with one job and with four
// because the reuse of connections differs between them.
void TestCli::retriesADeadConnectionOnEveryCheck()
{
    QFETCH(int, jobs);
    constexpr int kCount = 30;

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    closeAtSecondRequest(server, [](const HttpRequest &request, HttpResponder &out) {
        out.send(200, "OK", kJson, shipment(queryId(request)));
    });
    QStringList arguments{u"--service-url"_s, server.origin(), u"--jobs"_s, QString::number(jobs)};
    QByteArray expected;
    // Arguments and expected output are built side by side. The separator goes before every
    // shipment but the first, so the text is D1's rows, an empty line, D2's rows and so on, with
    // nothing after D30.
    for (int i = 1; i <= kCount; ++i) {
        arguments += u"D%1"_s.arg(i);
        expected += (i > 1 ? "\n"_ba : QByteArray()) + shipmentRows(u"D%1"_s.arg(i));
    }
    const Run run = runTrack(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, expected);
    QCOMPARE(run.exitCode, 0);
}

void TestCli::keepsItsConnectionsThroughABatch_data()
{
    QTest::addColumn<int>("jobs");

    QTest::newRow("--jobs 1") << 1;
    QTest::newRow("--jobs 4") << 4;
    QTest::newRow("--jobs 16") << 16;
}

// A server that keeps every connection open: checks side by side, one
// connecting while the others' connections are busy, are no sign of a peer
// that closes idle connections, and the whole batch runs on one connection
// per check in flight.
void TestCli::keepsItsConnectionsThroughABatch()
{
    QFETCH(int, jobs);
    // Large enough that each connection is reused many times: with 16 jobs at most 16 connections
    // carry 1000 checks, that is 62 or more requests per connection on average.
    constexpr int kCount = 1000;

    QStringList arguments{u"--jobs"_s, QString::number(jobs)};
    QByteArray expected;
    for (int i = 1; i <= kCount; ++i) {
        arguments += u"B%1"_s.arg(i);
        expected += (i > 1 ? "\n"_ba : QByteArray()) + shipmentRows(u"B%1"_s.arg(i));
    }
    // The race it guards against shows in some batches, not in each.
    for (int batch = 1; batch <= 3; ++batch) {
        // A new server for each batch makes connectionCount start from zero. Its port is new as
        // well, so --service-url is put in front of the shared arguments inside the loop.
        LoopbackHttpServer server;
        QVERIFY(server.listen());
        server.setHandler([](const HttpRequest &request, HttpResponder &out) {
            out.send(200, "OK", kJson, shipment(queryId(request)));
        });
        const Run run = runTrack(QStringList{u"--service-url"_s, server.origin()} + arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.out, expected);
        QCOMPARE(run.exitCode, 0);
        // An upper bound and not an equality, as quick answers may leave some jobs without a need
        // for their own connection. With --jobs 1 the bound comes to exactly one connection for
        // the 1000 checks. The batch number is in the message because a failure may show in one of
        // the three only.
        QVERIFY2(server.connectionCount() <= jobs,
                 qPrintable(u"batch %1: %2 connections"_s.arg(batch).arg(server.connectionCount())));
    }
}

// The two spellings must give byte for byte the same output, so the case has one expected text for
// both.
void TestCli::printsOneJsonObjectPerLine_data()
{
    QTest::addColumn<QStringList>("option");

    QTest::newRow("--json") << QStringList{u"--json"_s};
    QTest::newRow("--format json") << QStringList{u"--format"_s, u"json"_s};
}

// One object per identifier, in their order: id, then the five members in
// their order whatever the reply's, each a string; error and http_status
// where the check failed.
void TestCli::printsOneJsonObjectPerLine()
{
    QFETCH(QStringList, option);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        if (id == "J1") {
            // Members out of order, an extra one, a number.
            out.send(200, "OK", kJson,
                     R"({"status":1.5,"extra":[1],"adress":"Москва","company":"ОРНИКА","datetime":"01.03.2024",)"
                     R"("invoice":"ОРН-7"})"_ba);
        } else if (id == "J2") {
            // Three of the five members are missing here. The printed object must still have all
            // five, the absent ones as empty strings, so that every line with a reply has the same
            // set of keys.
            out.send(200, "OK", kJson, R"({"invoice":"J2","status":"Доставлено"})"_ba);
        } else if (id.startsWith('Q')) {
            // The identifier typed is Q"1;2, but it arrives percent-encoded, so the handler
            // recognises it by its first letter. The values hold a quote, a semicolon, a line
            // feed, a tab and a backslash, which must be escaped again on the way out and not
            // break the one-line rule.
            out.send(200, "OK", kJson,
                     R"({"invoice":"Q,1","datetime":"01.03.2024","company":"ООО \"Ромашка\"; филиал",)"
                     R"("adress":"Москва\nТверская\t1","status":"C:\\путь"})"_ba);
        } else if (id == "C1") {
            // Control characters in a value and in the reason phrase; C1's
            // CSI is U+009B, two bytes in UTF-8.
            const QByteArray body = "{\"invoice\":\"C1\",\"status\":\"A\\u001b]0;x\\u0007B\xc2\x9b" "2J\x7f\\t\"}"_ba;
            // Sent raw so that the test decides the exact bytes of the status line, control
            // characters included. Content-Length is taken from body.size(), a count of bytes and
            // not of characters, and has to match or the reply would be cut or waited for.
            out.sendRaw("HTTP/1.1 410 Gone \x1b]0;y\x07\r\nContent-Type: application/json; charset=utf-8\r\n"
                        "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
        } else if (id == "NF") {
            // A failed status with a usable shipment. Its output object carries the shipment's
            // members and, after them, error and http_status.
            out.send(404, "Not Found", kJson, shipment(id));
        } else if (id == "BAD") {
            out.send(500, "Internal Server Error", {{"Content-Type"_ba, "text/html"_ba}}, "<h1>Ошибка</h1>"_ba);
        } else if (id == "LOOP") {
            // Redirects to the very address that was asked for, so the program follows until its
            // limit of redirections is used up. The expected object for it has an error but no
            // http_status.
            out.send(302, "Found", {{"Location"_ba, request.target}}, {});
        } else {
            // The remaining identifiers are decoded before they are echoed, because the expected
            // text shows "ОРН 1" as typed. 007 comes back through the same branch and must stay a
            // string with its zeros.
            out.send(200, "OK", kJson, shipment(QByteArray::fromPercentEncoding(id)));
        }
    });
    const QStringList ids{u"J1"_s, u"J2"_s, u"Q\"1;2"_s, u"C1"_s, u"NF"_s, u"BAD"_s, u"LOOP"_s, u"007"_s, u"ОРН 1"_s};
    const Run run = runTrack(QStringList{u"--service-url"_s, server.origin()} + option + ids);
    QVERIFY(run.finished);
    const QByteArray badMessage = "Ответ сервиса не является объектом JSON (код ответа HTTP: 500)."_ba;
    const QByteArray loopMessage = "Maximum number of redirections (5) exceeded"_ba;
    // The end shared by the objects of NF, 007 and "ОРН 1". It begins with the quote that closes
    // the invoice value, so each use puts an unclosed "invoice":"007 in front of it.
    const QByteArray rest = R"(","datetime":"01.03.2024","company":"ОРНИКА","adress":"Москва","status":"В пути")";
    QCOMPARE(run.out,
             R"({"id":"J1","invoice":"ОРН-7","datetime":"01.03.2024","company":"ОРНИКА","adress":"Москва",)"
             R"("status":"1.5"})" "\n"
             R"({"id":"J2","invoice":"J2","datetime":"","company":"","adress":"","status":"Доставлено"})" "\n"
             R"({"id":"Q\"1;2","invoice":"Q,1","datetime":"01.03.2024","company":"ООО \"Ромашка\"; филиал",)"
             R"("adress":"Москва\nТверская\t1","status":"C:\\путь"})" "\n"
             R"({"id":"C1","invoice":"C1","datetime":"","company":"","adress":"",)"
             R"("status":"A\u001b]0;x\u0007B\u009b2J\u007f\t","error":"HTTP 410 Gone \u001b]0;y\u0007",)"
             R"("http_status":410})" "\n"
             R"({"id":"NF","invoice":"NF)"_ba + rest + R"(,"error":"HTTP 404 Not Found","http_status":404})" "\n"
             R"({"id":"BAD","error":")" + badMessage + R"(","http_status":500})" "\n"
             R"({"id":"LOOP","error":")" + loopMessage + R"("})" "\n"
             R"({"id":"007","invoice":"007)" + rest + "}\n"
             R"({"id":"ОРН 1","invoice":"ОРН 1)" + rest + "}\n");
    QCOMPARE(run.err, R"(C1: HTTP 410 Gone \x1B]0;y\x07)" "\n"
                      "NF: HTTP 404 Not Found\n"
                      "BAD: "_ba + badMessage + "\n"
                      "LOOP: " + loopMessage + "\n");
    // One failed check is enough for status 1, even though five of the nine identifiers succeeded.
    QCOMPARE(run.exitCode, 1);
}

void TestCli::answersUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // An empty part means the channel must stay empty.
    QTest::addColumn<QString>("stdoutPart");
    QTest::addColumn<QString>("stderrPart");

    // Status 2 marks a command line that cannot be used and puts the message on standard error.
    // The help rows end with 0 and print on standard output, even when an identifier stands beside
    // --help.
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
    // The working --service-url comes first and the row's arguments follow, so the row "option
    // without value" ends with a second --service-url that has nothing after it. The address
    // points at the fixture so that a check started by mistake would be counted below.
    const Run run = runTrack(QStringList{u"--service-url"_s, server.origin()} + arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QString out = QString::fromUtf8(run.out);
    const QString err = QString::fromUtf8(run.err);
    // An empty part asks for an empty channel and not merely for text without the part: contains()
    // with an empty string is true for any text and would check nothing.
    if (stdoutPart.isEmpty())
        QCOMPARE(out, QString());
    else
        QVERIFY2(out.contains(stdoutPart) && out.contains(u"ID"_s), qPrintable(out));
    if (stderrPart.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(stderrPart), qPrintable(err));
    // Neither a usage error nor the help may reach the service, whatever identifiers were given.
    QCOMPARE(server.requests().size(), 0);
}

void TestCli::reportsFailureOnOneLine_data()
{
    QTest::addColumn<QByteArray>("raw"); // the fixture's every answer; empty: a refused port
    QTest::addColumn<QString>("messagePart");
    QTest::addColumn<bool>("exact");

    // The lengths in these replies are written by hand and must fit their bodies. "<h1>Internal
    // Server Error</h1>" is 4 + 21 + 5 = 30 bytes, and {"invoice":"A1"} in the charset row is 16.
    // After a change of a body, count again, or the row tests a broken transfer instead.
    QTest::newRow("HTML 500")
        << "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/html\r\nContent-Length: 30\r\n\r\n"
           "<h1>Internal Server Error</h1>"_ba
        << u"500"_s << false;
    // "zz" is not a hexadecimal chunk size, so the body cannot be read although status and headers
    // are fine. The wording of the failure is left open; the case then checks just the shape of
    // the line.
    QTest::newRow("malformed chunked body")
        << "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"
           "zz\r\n{\"invoice\":\"A1\"}\r\n0\r\n\r\n"_ba
        << QString() << false;
    QTest::newRow("unknown charset")
        << "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=x-no-such-set\r\nContent-Length: 16\r\n\r\n"
           "{\"invoice\":\"A1\"}"_ba
        << u"x-no-such-set"_s << false;
    QTest::newRow("refused port") << QByteArray() << QString() << false;
    // The one row whose message is compared whole, including the number of redirections allowed.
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
        // Listening without a port number lets the system choose a free one. After close() nobody
        // listens there, so a connection is refused and the case needs no fixed port that might be
        // in use.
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
    // "A1: " and the line feed are five characters together, so a size above 5 demands some text
    // between them. One line per failure is what lets a script match failures to identifiers.
    QVERIFY2(isOneLine(run.err) && err.startsWith(u"A1: "_s) && err.size() > 5, qPrintable(err));
    // Rows with an empty messagePart pass the contains() check by definition; for them the shape
    // tested above is the whole requirement.
    if (exact)
        QCOMPARE(err, u"A1: "_s + messagePart + u"\n"_s);
    else
        QVERIFY2(err.contains(messagePart), qPrintable(err));
}

// The address rules are tst_query's; here only that each way in reaches them.
void TestCli::encodesIdentifierInQuery_data()
{
    QTest::addColumn<QString>("via");

    QTest::newRow("argument") << u"argument"_s;
    QTest::newRow("standard input") << u"stdin"_s;
    QTest::newRow("file") << u"file"_s;
}

void TestCli::encodesIdentifierInQuery()
{
    QFETCH(QString, via);
    const QString identifier = u"ОРН 1"_s;

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, shipment("X")); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The three ways differ only in how the identifier gets in. The argument has no line end,
    // while standard input and the file carry one that must not become part of the identifier.
    QStringList arguments{u"--service-url"_s, server.origin()};
    std::optional<QByteArray> input;
    if (via == u"argument"_s) {
        arguments += identifier;
    } else if (via == u"stdin"_s) {
        arguments += u"-"_s;
        input = identifier.toUtf8() + '\n';
    } else {
        QVERIFY(writeFile(dir.filePath(u"ids.txt"_s), identifier.toUtf8() + '\n'));
        arguments += {u"--from"_s, dir.filePath(u"ids.txt"_s)};
    }
    const Run run = runTrack(arguments, kTrackPath, input);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, shipmentRows(u"X"_s));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(server.requests().size(), 1);
    // Each Cyrillic letter is two bytes in UTF-8, hence О as %D0%9E, Р as %D0%A0 and Н as %D0%9D.
    // The space goes out as %20 and not as a plus sign.
    QCOMPARE(server.requests()[0].target, "/tracking.php?id=%D0%9E%D0%A0%D0%9D%201"_ba);
}

void TestCli::usesProxyFromConfigFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("folder"); // the program's, in a folder of the test's own

    // The proxy accepts agent with the first password and nothing else. The dollar sign must reach
    // it unchanged from config.ini.
    QTest::newRow("right password") << u"Top$ecret-42"_s << true << u"."_s;
    QTest::newRow("wrong password") << u"Wrong$ecret-7"_s << false << u"."_s;
    // As the installer lays it out: C:\Program Files\ОРНИКА Tracking.
    QTest::newRow("Cyrillic folder with a space") << u"Top$ecret-42"_s << true << u"Программы/ОРНИКА Tracking"_s;
}

void TestCli::usesProxyFromConfigFile()
{
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    QFETCH(QString, folder);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    // Basic authentication is the base64 form of user, colon and password. The expected header is
    // built from the right password and not from the row's, so the row with the other password is
    // refused at every attempt.
    const QByteArray expected = "Basic " + "agent:Top$ecret-42"_ba.toBase64();
    proxy.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        // A request without credentials is refused as well, and the 407 names the scheme. The
        // program may thus need more than one request, which is why the case looks at the last
        // one's header and does not count them.
        if (request.header("Proxy-Authorization") != expected)
            out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate"_ba, "Basic realm=\"x\""_ba}}, {});
        else
            out.send(200, "OK", kJson, shipment("A1"));
    });

    // config.ini is read beside the executable, so both go to a folder of our own.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    // The folder "." already exists and mkpath accepts that, so rows with and without a subfolder
    // share this line.
    QVERIFY(QDir(temporary.path()).mkpath(folder));
    const QDir dir(temporary.filePath(folder));
    const QString exeName = QFileInfo(kTrackPath).fileName();
    const QString program = dir.filePath(exeName);
    QVERIFY(QFile::copy(kTrackPath, program));
    // With the exchange module, which it loads from beside itself.
    const QString module = QStringLiteral(ORNIKA_EXCHANGE_PATH);
    QVERIFY(QFile::copy(module, dir.filePath(QFileInfo(module).fileName())));
    QFile config(dir.filePath(u"config.ini"_s));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(u"[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=%1\nUser=agent\nPass=%2\n"_s
                     .arg(proxy.port())
                     .arg(password)
                     .toUtf8());
    // Closed before the program starts: until then the settings may still sit in QFile's buffer
    // and the program would read an incomplete file.
    config.close();

    // No --service-url here, so the program asks for its built-in address. The request goes to the
    // proxy, which answers it itself; its target is then the full address and not just the path,
    // as the loop below requires.
    const Run run = runTrack({u"A1"_s}, program);
    QVERIFY(run.finished);
    const QList<HttpRequest> requests = proxy.requests();
    QVERIFY(!requests.isEmpty());
    for (const HttpRequest &request : requests)
        QCOMPARE(request.target, (kServiceAddress.toString() + u"/tracking.php?id=A1"_s).toUtf8());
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
    // The password must not leak in either form, plain or as the base64 text of the header. This
    // is checked after accepted and refused runs alike, since an error message is a likely place
    // for it.
    for (const QByteArray &secret : {password.toUtf8(), ("agent:" + password.toUtf8()).toBase64()}) {
        QVERIFY(!run.out.contains(secret));
        QVERIFY(!run.err.contains(secret));
    }
    // The folder must hold the same three files as before the run: no log, cache or temporary file
    // beside the program. QDir lists by name without regard to case by default, so the expected
    // names are sorted in the same way before the comparison.
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList expectedEntries{u"config.ini"_s, exeName, QFileInfo(module).fileName()};
    expectedEntries.sort(Qt::CaseInsensitive);
    QCOMPARE(entries, expectedEntries);
}

namespace {

// ornika-proxy-lookup, beside the program.
const QString kLookupHelper = QFileInfo(kTrackPath).dir().filePath(u"ornika-proxy-lookup"_s
#ifdef Q_OS_WIN
                                                                   u".exe"
#endif
                                                                   );

QByteArray pacNaming(quint16 port)
{
    return "function FindProxyForURL(url, host) {\n    return \"PROXY 127.0.0.1:" + QByteArray::number(port)
        + "\";\n}\n";
}

} // namespace

// Without config.ini the program asks the system: WinHTTP on Windows,
// libproxy (here: http_proxy) elsewhere. Where the desktop's lookup answers,
// ornika-proxy-lookup runs beside the program when the check goes out: the
// program never asks, nor runs a proxy script, in its own process.
void TestCli::followsSystemProxy_data()
{
    QTest::addColumn<QString>("proxy");  // the system's proxy ("PROXY" for the test's)
    QTest::addColumn<QString>("bypass"); // its bypass list
    QTest::addColumn<bool>("script");    // a proxy script names the proxy instead
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<bool>("helper"); // ornika-proxy-lookup asked

#ifdef Q_OS_WIN
    // The rows with a proxy or a script expect the helper to run, even when the bypass list then
    // sends the check directly: the list is part of the system's answer. With nothing configured
    // there is no question to put, and no helper.
    QTest::newRow("fixed proxy") << u"PROXY"_s << QString() << false << true << true;
    QTest::newRow("fixed proxy, another host bypassed") << u"PROXY"_s << u"*.example.test"_s << false << true << true;
    // localhost: a name without a dot, which <local> covers.
    QTest::newRow("fixed proxy, the service bypassed") << u"PROXY"_s << u"<local>"_s << false << false << true;
    QTest::newRow("proxy script") << QString() << QString() << true << true << true;
    QTest::newRow("direct: nothing to ask") << QString() << QString() << false << false << false;
#else
    // A plain http_proxy address is read by the program itself, so the check goes through the
    // proxy with no helper running.
    QTest::newRow("http_proxy") << u"PROXY"_s << QString() << false << true << false;
#endif
}

void TestCli::followsSystemProxy()
{
    QFETCH(QString, proxy);
    QFETCH(QString, bypass);
    QFETCH(bool, script);
    QFETCH(bool, throughProxy);
    QFETCH(bool, helper);

    // Declared before the handler that reads its process id. The handler is called after start(),
    // by which time the id is known.
    QProcess process;
    // Whether ornika-proxy-lookup ran beside the program when the check came.
    std::optional<bool> helperSeen;
    // The look for the helper happens before the reply is sent. The program is still waiting for
    // its answer at that moment and cannot have ended, so the result does not depend on timing.
    const auto answer = [&](const HttpRequest &, HttpResponder &out) {
        helperSeen = !childProcesses(process.processId(), QFileInfo(kLookupHelper).fileName()).isEmpty();
        out.send(200, "OK", kJson, shipment("A1"));
    };
    // Three separate servers, so that the counts of requests tell which way the check took. The
    // request for the script goes to scriptHost and does not disturb the counts of the other two.
    LoopbackHttpServer proxyServer, service, scriptHost;
    QVERIFY(proxyServer.listen() && service.listen() && scriptHost.listen());
    proxyServer.setHandler(answer);
    service.setHandler(answer);
    scriptHost.setHandler([&](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", {{"Content-Type"_ba, "application/x-ns-proxy-autoconfig"_ba}}, pacNaming(proxyServer.port()));
    });
    const QString server = u"127.0.0.1:%1"_s.arg(proxyServer.port());
    QProcessEnvironment environment = childEnvironment();
#ifdef Q_OS_WIN
    const SystemProxyInRegistry registry({proxy.isEmpty() ? QString() : server, bypass,
                                          script ? scriptHost.origin() + u"/wpad.dat"_s : QString()});
    QVERIFY(registry.written());
#else
    // Elsewhere the proxy variable alone, which the program reads itself.
    Q_UNUSED(bypass);
    Q_UNUSED(script);
    environment.insert(u"http_proxy"_s, u"http://"_s + server);
#endif
    QStringList arguments{u"A1"_s};
    const QString serviceUrl = u"http://localhost:%1"_s.arg(service.port());
    // When the check should go through the proxy, the built-in service address stays in force and
    // the proxy answers for it. Otherwise the check has to reach the local service directly, so
    // its address is given.
    if (!throughProxy)
        arguments.prepend(u"--service-url="_s + serviceUrl);

    process.setProcessEnvironment(environment);
    process.start(kTrackPath, arguments);
    QVERIFY(process.waitForStarted());
    // qWaitFor keeps this thread's event loop running, which the three servers need in order to
    // answer. QProcess::waitForFinished would block the thread, and program and servers would wait
    // for each other until the time-out.
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 60'000));
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
    QCOMPARE(process.readAllStandardOutput(), shipmentRows(u"A1"_s));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(proxyServer.requests().size(), throughProxy ? 1 : 0);
    QCOMPARE(service.requests().size(), throughProxy ? 0 : 1);
    if (throughProxy)
        QCOMPARE(proxyServer.requests()[0].target, (kServiceAddress.toString() + u"/tracking.php?id=A1"_s).toUtf8());
    // Compared as an optional: if no check ever arrived, helperSeen is empty and differs from
    // false as well as from true.
    QCOMPARE(helperSeen, std::optional<bool>(helper));
}

// The program's folder without ornika-proxy-lookup: a check that needs the
// system's answer says which file is missing, as for the exchange module.
void TestCli::namesAMissingLookupHelper()
{
    // This proxy would answer properly. It is there to show that the program gives up and does not
    // send the check anyway, as the count of zero at the end demands.
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, shipment("A1")); });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The program and its exchange module are copied, the helper is not. The program looks for its
    // companions beside itself, so the helper in the build folder does not help the copy.
    const QString program = dir.filePath(QFileInfo(kTrackPath).fileName());
    QVERIFY(QFile::copy(kTrackPath, program));
    const QString module = QStringLiteral(ORNIKA_EXCHANGE_PATH);
    QVERIFY(QFile::copy(module, dir.filePath(QFileInfo(module).fileName())));
    QProcessEnvironment environment = childEnvironment();
#ifdef Q_OS_WIN
    const SystemProxyInRegistry registry({u"127.0.0.1:%1"_s.arg(proxy.port()), {}, {}});
    QVERIFY(registry.written());
#else
    // A proxy script is libproxy's to read; port 9 refuses.
    environment.insert(u"http_proxy"_s, u"pac+http://127.0.0.1:9/wpad.dat"_s);
#endif
    const Run run = runTrack({u"A1"_s}, program, std::nullopt, environment);
    QVERIFY(run.finished);
    // The message shows the path in the platform's own form, with backslashes on Windows, so the
    // expected path is converted in the same way.
    const QString missing = QDir::toNativeSeparators(dir.filePath(QFileInfo(kLookupHelper).fileName()));
    QCOMPARE(QString::fromUtf8(run.err),
             u"A1: Не удалось узнать системную настройку прокси-сервера (нет файла %1). Переустановите программу. "
             "Проверка не выполнена.\n"_s.arg(missing));
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(proxy.requests().size(), 0);
}

// ornika-track killed outright while its proxy script's host never
// answers: the lookup it started ends with it, and nothing keeps running.
void TestCli::killedOutrightTakesItsStuckLookupAlong()
{
    LoopbackHttpServer silent;
    QVERIFY(silent.listen());
    // The handler neither answers nor keeps the responder, so whoever fetches the script is left
    // waiting.
    silent.setHandler([](const HttpRequest &, HttpResponder &) {});
    const QString script = silent.origin() + u"/wpad.dat"_s;
    QProcessEnvironment environment = childEnvironment();
#ifdef Q_OS_WIN
    const SystemProxyInRegistry registry({{}, {}, script});
    QVERIFY(registry.written());
#else
    environment.insert(u"http_proxy"_s, u"pac+"_s + script);
#endif
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(kTrackPath, {u"STUCK"_s});
    QVERIFY(process.waitForStarted());
    // The script is being fetched: by the helper, never by the program.
    QVERIFY(QTest::qWaitFor([&] { return !silent.requests().isEmpty(); }, 20'000));
    // The helpers are listed while the program still runs, because they are found as its children.
    // After the kill that tie is gone, and the remembered id is what the last check relies on.
    const QList<qint64> helpers = childProcesses(process.processId(), QFileInfo(kLookupHelper).fileName());
    QCOMPARE(helpers.size(), 1);
    // An outright kill leaves the program no chance to tidy up, so the helper's end cannot depend
    // on any code the program runs on its way out.
    process.kill();
    QVERIFY(process.waitForFinished());
    // The helper ends on its own some time after the program, hence a wait of up to ten seconds
    // and not a single look.
    QVERIFY(QTest::qWaitFor([&] { return !processRuns(helpers.first()); }, 10'000));
}

void TestCli::readsIdentifierLines_data()
{
    QTest::addColumn<QString>("via");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArrayList>("sent"); // the id values requested, in order
    QTest::addColumn<int>("badLine");         // 0: the input is good

    // ids holds what is requested when the input comes through a pipe, percent-encoded as it
    // travels. badLine counts lines from 1, and 0 marks good input, so cases without trouble leave
    // it out.
    struct Case
    {
        const char *name;
        QByteArray input;
        QByteArrayList ids;
        int badLine = 0;
    };
    // For the input A1, A2 and a line with the byte 0xFF, badLine is 3: through a pipe A1 and A2
    // are requested first, from a file nothing is. A line of blanks is skipped, but blanks within
    // a line with text belong to the identifier, so " A 1" becomes %20A%201. A byte-order mark is
    // dropped at the very start and kept anywhere else.
    const QList<Case> cases{
        {"LF", "A1\nA2\n"_ba, {"A1", "A2"}},
        {"CRLF", "A1\r\nA2\r\n"_ba, {"A1", "A2"}},
        {"no line end at the end", "A1\nA2"_ba, {"A1", "A2"}},
        {"byte-order mark", "\xEF\xBB\xBF" "A1\r\nA2\n"_ba, {"A1", "A2"}},
        {"byte-order mark later is kept", "A1\n\xEF\xBB\xBF" "A2\n"_ba, {"A1", "%EF%BB%BFA2"}},
        {"only a byte-order mark", "\xEF\xBB\xBF"_ba, {}},
        {"blank lines", "\n\nA1\n \t\n\r\nA2\n\n"_ba, {"A1", "A2"}},
        {"spaces before and inside kept", " A 1\n"_ba, {"%20A%201"}},
        {"carriage return inside kept", "A\r1\n"_ba, {"A%0D1"}},
        {"Cyrillic", "ОРН-1\n"_ba, {"%D0%9E%D0%A0%D0%9D-1"}},
        {"^Z is a byte like any other", "A1\nA\x1a" "2\nA3\n"_ba, {"A1", "A%1A2", "A3"}},
        {"invalid byte", "A1\nA2\n\xff\n"_ba, {"A1", "A2"}, 3},
        {"windows-1251 text", "A1\n\xce\xd0\xcd\n"_ba, {"A1"}, 2},
        {"overlong encoding", "A1\n\xc0\xaf\n"_ba, {"A1"}, 2},
        {"encoded surrogate", "\xed\xa0\x80\nA1\n"_ba, {}, 1},
        {"cut short at the end", "A1\nA\xd0"_ba, {"A1"}, 2},
    };
    // Each case becomes two rows, named for example "stdin, CRLF" and "file, CRLF". Both ways in
    // must treat the bytes alike and differ just in how much is checked before a bad line.
    for (const QString &via : {u"stdin"_s, u"file"_s}) {
        for (const Case &c : cases) {
            // A file is read through before any check; a pipe is checked
            // up to its bad line.
            const QByteArrayList sent = c.badLine && via == u"file"_s ? QByteArrayList() : c.ids;
            QTest::addRow("%s, %s", qPrintable(via), c.name) << via << c.input << sent << c.badLine;
        }
    }
}

void TestCli::readsIdentifierLines()
{
    QFETCH(QString, via);
    QFETCH(QByteArray, input);
    QFETCH(QByteArrayList, sent);
    QFETCH(int, badLine);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        out.send(200, "OK", kJson, shipment(queryId(request)));
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"ids.txt"_s);
    // One job at a time makes the order of the requests the order of the lines, so the lists can
    // be compared directly.
    QStringList arguments{u"--service-url"_s, server.origin(), u"--jobs"_s, u"1"_s};
    std::optional<QByteArray> stdinBytes;
    if (via == u"file"_s) {
        QVERIFY(writeFile(path, input));
        arguments += {u"--from"_s, path};
    } else {
        arguments += u"-"_s;
        stdinBytes = input;
    }
    const Run run = runTrack(arguments, kTrackPath, stdinBytes);
    QVERIFY(run.finished);

    QByteArrayList requested;
    for (const HttpRequest &request : server.requests())
        requested += queryId(request);
    // Compared before the exit status, as it shows best where the splitting of lines went wrong.
    // The values stay encoded, which makes a stray carriage return or byte-order mark visible.
    QCOMPARE(requested, sent);
    if (badLine == 0) {
        QCOMPARE(run.err, QByteArray());
        QCOMPARE(run.exitCode, 0);
        return;
    }
    // Input that is not UTF-8 counts as a usage error, status 2, even if the checks before the bad
    // line succeeded.
    QCOMPARE(run.exitCode, 2);
    const QString where = via == u"file"_s ? u"Файл «%1»"_s.arg(path) : u"Стандартный ввод"_s;
    const QString message = u"%1, строка %2: текст не в кодировке UTF-8.\n"_s.arg(where).arg(badLine);
    QVERIFY2(QString::fromUtf8(run.err).endsWith(message), run.err.constData());
}

void TestCli::takesSourcesInTheirOrder()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        out.send(200, "OK", kJson, shipment(queryId(request)));
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The numbers follow the order of the sources on the command line: S0 is an argument, S1 and
    // S2 come from standard input, S3 and S4 from one.txt, S5 is an argument, S6 is from two.txt,
    // and S7 stands behind the -- that ends the options.
    QVERIFY(writeFile(dir.filePath(u"one.txt"_s), "S3\nS4\n"_ba));
    QVERIFY(writeFile(dir.filePath(u"two.txt"_s), "S6\n"_ba));
    // Every option that takes a value, in each of its spellings, between
    // the sources: none of the values may be taken for an identifier.
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"S0"_s, u"--jobs"_s, u"2"_s, u"-"_s,
                              u"--format"_s, u"rows"_s, u"--from"_s, dir.filePath(u"one.txt"_s), u"-o"_s, u"-"_s,
                              u"S5"_s, u"--format=rows"_s, u"--from="_s + dir.filePath(u"two.txt"_s),
                              u"--output"_s, u"-"_s, u"--"_s, u"S7"_s},
                             kTrackPath, "S1\nS2\n"_ba);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    QByteArray expected;
    for (int i = 0; i <= 7; ++i)
        expected += (i > 0 ? "\n"_ba : QByteArray()) + shipmentRows(u"S%1"_s.arg(i));
    QCOMPARE(run.out, expected);
    // Eight requests for S0 to S7. A value such as "2" or "rows" taken for an identifier would add
    // to them.
    QCOMPARE(server.requests().size(), 8);
}

void TestCli::startsPrintingBeforeInputEnds()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        out.send(200, "OK", kJson, shipment(queryId(request)));
    });
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    process.start(kTrackPath, {u"--service-url"_s, server.origin(), u"--format"_s, u"tsv"_s, u"-"_s});
    QVERIFY(process.waitForStarted());
    QByteArray out;
    // The input channel stays open after these two lines. The program cannot know whether more
    // will come and has to check and print what it already has.
    process.write("T1\nT2\n");
    // The output is collected bit by bit, since each read empties the buffer. The leading line
    // feed in the search makes it match the start of T2's row, and the tab makes sure the whole
    // identifier is there.
    QVERIFY(QTest::qWaitFor([&] {
        out += process.readAllStandardOutput();
        return out.contains("\nT2\t");
    }, 10'000));
    // Confirms that T2 was printed while the program was still waiting for input and not as a
    // result of its end.
    QCOMPARE(process.state(), QProcess::Running);
    process.write("T3\n");
    // Ends the input. Without it the program would go on waiting for another line and the next
    // wait would run out.
    process.closeWriteChannel();
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10'000));
    out += process.readAllStandardOutput();
    QCOMPARE(process.exitCode(), 0);
    // The header and three rows, one line feed each.
    QCOMPARE(out.count('\n'), 4);
    // The row ends with a tab and the line feed because the last column, the error, is empty after
    // a successful check.
    QVERIFY2(out.endsWith("T3\tT3\t01.03.2024\tОРНИКА\tМосква\tВ пути\t\n"), out.constData());
}

// The same three answers in each format: a shipment full of separators, one that came with a 404,
// and a failure without data. csv-excel differs from csv by a byte-order mark, semicolons and
// quotes around each cell that has text; an empty cell stays bare. A failure without data keeps
// its five empty cells, so the error lands in the last column.
void TestCli::writesTables_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray badMessage = "Ответ сервиса не является объектом JSON (код ответа HTTP: 500)."_ba;
    // One row must stay on one line and in its columns, so a line feed, a tab and a backslash
    // inside a value are written as \n, \t and \\. Quotes and semicolons mean nothing to this
    // format and pass unchanged.
    QTest::newRow("tsv") << u"tsv"_s
                         << "Идентификатор\tНомер\tДата отправки\tОтправитель\tПолучатель\tСтатус\tОшибка\n"
                            "Q\"1;2\tQ,1\t01.03.2024\tООО \"Ромашка\"; филиал\tМосква\\nТверская\\t1\tC:\\\\путь\t\n"
                            "NF\tNF\t01.03.2024\tОРНИКА\tМосква\tВ пути\tHTTP 404 Not Found\n"
                            "BAD\t\t\t\t\t\t"_ba + badMessage + "\n";
    // A cell is quoted when it holds a comma, a quote or a line feed, and quotes inside are
    // doubled: Q"1;2 becomes "Q""1;2". Rows end with CR LF, while the line feed within the address
    // stays as it came. The backslash needs no treatment and is left single.
    QTest::newRow("csv") << u"csv"_s
                         << "Идентификатор,Номер,Дата отправки,Отправитель,Получатель,Статус,Ошибка\r\n"
                            "\"Q\"\"1;2\",\"Q,1\",01.03.2024,\"ООО \"\"Ромашка\"\"; филиал\",\"Москва\nТверская\t1\","
                            "C:\\путь,\r\n"
                            "NF,NF,01.03.2024,ОРНИКА,Москва,В пути,HTTP 404 Not Found\r\n"
                            "BAD,,,,,,"_ba + badMessage + "\r\n";
    // Every cell quoted, for Calc's «quoted field as text».
    QTest::newRow("csv-excel")
        << u"csv-excel"_s
        << "\xEF\xBB\xBF" "\"Идентификатор\";\"Номер\";\"Дата отправки\";\"Отправитель\";\"Получатель\";\"Статус\";"
           "\"Ошибка\"\r\n"
           "\"Q\"\"1;2\";\"Q,1\";\"01.03.2024\";\"ООО \"\"Ромашка\"\"; филиал\";\"Москва\nТверская\t1\";\"C:\\путь\";\r\n"
           "\"NF\";\"NF\";\"01.03.2024\";\"ОРНИКА\";\"Москва\";\"В пути\";\"HTTP 404 Not Found\"\r\n"
           "\"BAD\";;;;;;\""_ba + badMessage + "\"\r\n";
    // The shown reply's rows, no failure in them; values escaped as in tsv.
    QTest::newRow("rows") << u"rows"_s
                          << rows(u"Q,1"_s, u"01.03.2024"_s, u"ООО \"Ромашка\"; филиал"_s, u"Москва\\nТверская\\t1"_s,
                                  u"C:\\\\путь"_s)
            + "\n" + shipmentRows(u"NF"_s);
}

void TestCli::writesTables()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, expected);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        // The identifier arrives encoded, so it is recognised by its first letter here too.
        if (id.startsWith('Q'))
            out.send(200, "OK", kJson,
                     R"({"invoice":"Q,1","datetime":"01.03.2024","company":"ООО \"Ромашка\"; филиал",)"
                     R"("adress":"Москва\nТверская\t1","status":"C:\\путь"})"_ba);
        else if (id == "NF")
            out.send(404, "Not Found", kJson, shipment(id));
        else
            out.send(500, "Internal Server Error", {{"Content-Type"_ba, "text/html"_ba}}, "<h1>Ошибка</h1>"_ba);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--format"_s, format, u"Q\"1;2"_s, u"NF"_s,
                              u"BAD"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.out, expected);
    // Standard error is the same for all formats, even for those that have an error column of
    // their own. A user who redirects the table to a file still sees what failed.
    QCOMPARE(run.err, "NF: HTTP 404 Not Found\nBAD: Ответ сервиса не является объектом JSON (код ответа HTTP: 500).\n"_ba);
    QCOMPARE(run.exitCode, 1);
}

void TestCli::reportsHttpStatus_data()
{
    QTest::addColumn<QByteArray>("statusLine");
    QTest::addColumn<QByteArray>("reported");

    // The reason phrase of the reply is repeated as it came, even an unusual one. If it is empty,
    // the usual name of the status is filled in, as for 410. 599 has no such name, and then the
    // number stands alone without a trailing space.
    QTest::newRow("404 and its reason") << "HTTP/1.1 404 Not Found"_ba << "HTTP 404 Not Found"_ba;
    QTest::newRow("the reply's own reason") << "HTTP/1.1 503 Closed For Lunch"_ba << "HTTP 503 Closed For Lunch"_ba;
    QTest::newRow("no reason: the standard one") << "HTTP/1.1 410 "_ba << "HTTP 410 Gone"_ba;
    QTest::newRow("no reason, unknown status") << "HTTP/1.1 599 "_ba << "HTTP 599"_ba;
    QTest::newRow("500 with a shipment") << "HTTP/1.1 500 Internal Server Error"_ba
                                         << "HTTP 500 Internal Server Error"_ba;
}

void TestCli::reportsHttpStatus()
{
    QFETCH(QByteArray, statusLine);
    QFETCH(QByteArray, reported);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    const QByteArray body = shipment("H1");
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        // The status line is sent exactly as the row gives it, so a row can end after the space
        // behind the number and have no reason phrase at all.
        out.sendRaw(statusLine + "\r\nContent-Type: application/json\r\nContent-Length: "
                    + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"H1"_s});
    QVERIFY(run.finished);
    // Shown as the window shows it, and still a failed check.
    QCOMPARE(run.out, shipmentRows(u"H1"_s));
    QCOMPARE(run.err, "H1: " + reported + "\n");
    QCOMPARE(run.exitCode, 1);
}

void TestCli::keepsControlCharactersOffTheTerminal_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("expectedOut"); // what stands for the value
    QTest::addColumn<QByteArray>("expectedErr");

    // The service's value is "A<ESC>]0;x<BEL>B<CSI>2J<DEL>\t", the reason
    // phrase "Gone <ESC>]0;y<BEL>"; C1's CSI is U+009B, two bytes in UTF-8.
    // JSON's escapes for them are printsOneJsonObjectPerLine's.
    const QByteArray err = R"(C1: HTTP 410 Gone \x1B]0;y\x07)" "\n"_ba;
    // In rows and tsv the value's tab is written as \t. U+009B appears as \xC2\x9B, one escape for
    // each of its UTF-8 bytes, whereas the JSON output has one escape for the character. The
    // reason phrase is treated in the same manner in tsv's error column.
    QTest::newRow("rows") << u"rows"_s << "Статус\t" R"(A\x1B]0;x\x07B\xC2\x9B2J\x7F\t)" "\n"_ba << err;
    QTest::newRow("tsv") << u"tsv"_s << "\t" R"(A\x1B]0;x\x07B\xC2\x9B2J\x7F\t)" "\t" R"(HTTP 410 Gone \x1B]0;y\x07)" "\n"_ba
                         << err;
    // csv leaves the tab in the value raw, as it does not separate cells here. The other control
    // characters are escaped as in the remaining formats.
    QTest::newRow("csv") << u"csv"_s << ",A\\x1B]0;x\\x07B\\xC2\\x9B2J\\x7F\t,HTTP 410 Gone \\x1B]0;y\\x07\r\n"_ba
                         << err;
}

void TestCli::keepsControlCharactersOffTheTerminal()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, expectedOut);
    QFETCH(QByteArray, expectedErr);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) {
        const QByteArray body = "{\"invoice\":\"C1\",\"status\":\"A\\u001b]0;x\\u0007B\xc2\x9b" "2J\x7f\\t\"}"_ba;
        out.sendRaw("HTTP/1.1 410 Gone \x1b]0;y\x07\r\nContent-Type: application/json; charset=utf-8\r\n"
                    "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--format"_s, format, u"C1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(expectedOut), run.out.constData());
    QCOMPARE(run.err, expectedErr);
    // What the format itself is made of (tabs between fields, line ends, CR in
    // CSV's) aside, not one control character reaches the terminal raw.
    const QString out = QString::fromUtf8(run.out);
    // Walks over characters and not bytes. In UTF-8 ordinary Cyrillic letters contain bytes from
    // 0x80 to 0x9F, М for instance being 0xD0 0x9C, and a search by bytes would take them for
    // control characters. The range tested covers everything below 0x20, DEL at 0x7F and the
    // second group up to 0x9F.
    for (const QChar c : out) {
        const char16_t u = c.unicode();
        QVERIFY2(!(u < 0x20 || (u >= 0x7f && u <= 0x9f)) || u == '\n' || u == '\r' || u == '\t',
                 qPrintable(QString::number(u, 16)));
    }
}

void TestCli::answersExitStatus_data()
{
    QTest::addColumn<QStringList>("arguments"); // "@/" stands for a folder of test files
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("errPart");       // empty: nothing on stderr
    QTest::addColumn<int>("requests");

    // Three statuses are told apart: 0 when each check succeeded, 1 when at least one failed, 2
    // when the command line or a file cannot be used. All rows with 2 expect no request, so these
    // errors have to be found before the first check starts.
    QTest::newRow("all found") << QStringList{u"G1"_s, u"G2"_s} << 0 << QString() << 2;
    QTest::newRow("one without data") << QStringList{u"G1"_s, u"MISSING"_s} << 1 << u"MISSING: "_s << 2;
    QTest::newRow("HTTP 404 with a shipment") << QStringList{u"GONE"_s, u"G1"_s} << 1
                                              << u"GONE: HTTP 404 Not Found"_s << 2;
    // Together with the next two rows this marks the limits: 1 to 16 jobs are accepted, 0 and 17
    // are refused rather than brought into range.
    QTest::newRow("--jobs 16") << QStringList{u"--jobs"_s, u"16"_s, u"G1"_s} << 0 << QString() << 1;
    QTest::newRow("--jobs 0") << QStringList{u"--jobs"_s, u"0"_s, u"G1"_s} << 2 << u"--jobs"_s << 0;
    QTest::newRow("--jobs 17") << QStringList{u"--jobs=17"_s, u"G1"_s} << 2 << u"«17»"_s << 0;
    QTest::newRow("--jobs x") << QStringList{u"--jobs"_s, u"x"_s, u"G1"_s} << 2 << u"«x»"_s << 0;
    QTest::newRow("--format xml") << QStringList{u"--format"_s, u"xml"_s, u"G1"_s} << 2 << u"«xml»"_s << 0;
    QTest::newRow("--json beside --format csv") << QStringList{u"--json"_s, u"--format"_s, u"csv"_s, u"G1"_s} << 2
                                                << u"--json"_s << 0;
    // Saying the same thing twice is no contradiction, so --json beside --format json works, while
    // --json beside csv is refused.
    QTest::newRow("--json beside --format json") << QStringList{u"--json"_s, u"--format"_s, u"json"_s, u"G1"_s}
                                                 << 0 << QString() << 1;
    QTest::newRow("missing file") << QStringList{u"G1"_s, u"--from"_s, u"@/none.txt"_s} << 2
                                  << u"none.txt» не найден"_s << 0;
    QTest::newRow("a folder") << QStringList{u"G1"_s, u"--from"_s, u"@/folder"_s} << 2 << u"folder»: это папка"_s << 0;
    QTest::newRow("file not UTF-8 after good ones")
        << QStringList{u"G1"_s, u"--from"_s, u"@/good.txt"_s, u"--from"_s, u"@/bad.txt"_s} << 2
        << u"bad.txt», строка 2"_s << 0;
    // An input without identifiers is not the same as a missing one: it ends with 0 and no
    // request, while no source at all is a usage error.
    QTest::newRow("only an empty file") << QStringList{u"--from"_s, u"@/empty.txt"_s} << 0 << QString() << 0;
    // A workbook is not written to standard output, so both leaving out -o and giving "-" are
    // refused with the same hint.
    QTest::newRow("xlsx without a file") << QStringList{u"--format"_s, u"xlsx"_s, u"G1"_s} << 2 << u"-o ФАЙЛ"_s << 0;
    QTest::newRow("xlsx to standard output") << QStringList{u"--format=xlsx"_s, u"-o"_s, u"-"_s, u"G1"_s} << 2
                                             << u"-o ФАЙЛ"_s << 0;
    QTest::newRow("output into a folder") << QStringList{u"--format"_s, u"xlsx"_s, u"-o"_s, u"@/folder"_s, u"G1"_s}
                                          << 2 << u"folder»: это папка"_s << 0;
    // The folder "none" is not created on the fly. An output that cannot be opened stops the run
    // before any check is spent on it.
    QTest::newRow("output where no folder is") << QStringList{u"--output"_s, u"@/none/out.tsv"_s, u"G1"_s} << 2
                                               << u"none/out.tsv»"_s << 0;
}

void TestCli::answersExitStatus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, errPart);
    QFETCH(int, requests);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        if (id == "MISSING")
            out.send(404, "Not Found", kJson, R"({"error":"Отправление не найдено"})"_ba);
        else if (id == "GONE")
            out.send(404, "Not Found", kJson, shipment(id));
        else
            out.send(200, "OK", kJson, shipment(id));
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeFile(dir.filePath(u"good.txt"_s), "G2\n"_ba));
    QVERIFY(writeFile(dir.filePath(u"bad.txt"_s), "G3\n\xff\n"_ba));
    QVERIFY(writeFile(dir.filePath(u"empty.txt"_s), {}));
    QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));
    // The rows are built before the temporary folder exists, so they carry "@/" and get the real
    // path here. QFETCH made a local copy, which may be changed: "@/good.txt" becomes the folder's
    // path plus "/good.txt".
    for (QString &argument : arguments)
        argument.replace(u"@/"_s, dir.path() + u'/');

    const Run run = runTrack(QStringList{u"--service-url"_s, server.origin()} + arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    const QString err = QString::fromUtf8(run.err);
    if (errPart.isEmpty())
        QCOMPARE(err, QString());
    else
        QVERIFY2(err.contains(errPart), qPrintable(err));
    QCOMPARE(server.requests().size(), requests);
}

void TestCli::keepsInputOrderWhateverReplyOrder_data()
{
    QTest::addColumn<int>("jobs");

    QTest::newRow("--jobs 1") << 1;
    QTest::newRow("--jobs 2") << 2;
    QTest::newRow("--jobs 4") << 4;
}

void TestCli::keepsInputOrderWhateverReplyOrder()
{
    QFETCH(int, jobs);
    constexpr int kCount = 8;

    // The later an identifier, the sooner its answer.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Plain counters suffice, because the handler and the timers all run in this thread's event
    // loop.
    int inFlight = 0;
    int mostInFlight = 0;
    server.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        // Raised before the delay starts and lowered when the answer goes out, so the number
        // counts the requests that wait side by side.
        mostInFlight = std::max(mostInFlight, ++inFlight);
        // R1 waits (9 - 1) * 25 = 200 ms and R8 only 25 ms. With several jobs later answers thus
        // overtake earlier ones, and the program has to hold them back until their turn.
        const int delayMs = (kCount + 1 - id.sliced(1).toInt()) * 25;
        // The answer is sent long after the handler has returned, so the responder and the
        // identifier are copied into the timer's function. The counter is taken by reference, as
        // it outlives the run.
        QTimer::singleShot(delayMs, [&inFlight, out, id] {
            --inFlight;
            out.send(200, "OK", kJson, shipment(id));
        });
    });
    QStringList arguments{u"--service-url"_s, server.origin(), u"--jobs"_s, QString::number(jobs)};
    QByteArray expected;
    for (int i = 1; i <= kCount; ++i) {
        arguments += u"R%1"_s.arg(i);
        expected += (i > 1 ? "\n"_ba : QByteArray()) + shipmentRows(u"R%1"_s.arg(i));
    }
    const Run run = runTrack(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, expected);
    QCOMPARE(run.exitCode, 0);
    // An equality: more would break the limit the user set, and fewer would mean that the jobs
    // asked for are not used.
    QCOMPARE(mostInFlight, jobs);
}

void TestCli::sendsFirstCookieWithEveryLaterCheck()
{
    // K1 sets the cookie, late; nothing else starts before its reply, and K2,
    // answered late too, still lets K3 and K4 run beside it.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        if (id == "K1")
            QTimer::singleShot(200, [out, id] {
                out.send(200, "OK", {{"Set-Cookie"_ba, "session=abc123; Path=/"_ba}, kJson.front()}, shipment(id));
            });
        else if (id == "K2")
            QTimer::singleShot(300, [out, id] { out.send(200, "OK", kJson, shipment(id)); });
        else
            out.send(200, "OK", kJson, shipment(id));
    });
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--jobs"_s, u"2"_s, u"--format"_s, u"tsv"_s,
                              u"K1"_s, u"K2"_s, u"K3"_s, u"K4"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 0);
    // The tsv header and one row for each of the four checks.
    QCOMPARE(run.out.count('\n'), 5);

    // Keyed by identifier, since with two jobs the order in which K3 and K4 arrive beside K2 is
    // not what this case is about. The size of 4 shows that each was requested.
    QHash<QByteArray, QByteArray> cookies;
    for (const HttpRequest &request : server.requests())
        cookies.insert(queryId(request), request.header("Cookie"));
    QCOMPARE(cookies.size(), 4);
    // The first request has no cookie to send. K2 to K4 must have it, which holds only if none of
    // them started before K1's delayed reply was in.
    QCOMPARE(cookies.value("K1"), QByteArray());
    QCOMPARE(cookies.value("K2"), "session=abc123"_ba);
    QCOMPARE(cookies.value("K3"), "session=abc123"_ba);
    QCOMPARE(cookies.value("K4"), "session=abc123"_ba);
}

#ifdef Q_OS_LINUX
namespace {

// The program with standard error on a pseudo-terminal and standard output
// on a pipe, both read while this thread's event loop serves the fixture.
struct TerminalRun
{
    // True after a normal exit within the time limit. It also stays false when the terminal or the
    // pipe could not be made, so one check in the caller covers both.
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    // What a user's screen would have received. The terminal layer turns each line feed into CR LF
    // on the way, so expected text read from here ends in "\r\n" and not in "\n".
    QByteArray terminal;
    // From just before fork to the end of the child. The caller derives the permitted number of
    // redraws from it, so that a slow machine does not fail the case.
    std::chrono::milliseconds elapsed{};
};

// Does by hand what runTrack leaves to a helper, because standard error must be a terminal here.
// The parent makes the channels, forks, and then alternates between serving the fixture, reading
// both channels and asking whether the child has ended.
TerminalRun runOnTerminal(const QStringList &arguments)
{
    TerminalRun run;
    int master = -1;
    int slave = -1;
    int outPipe[2] = {-1, -1};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(outPipe) != 0)
        return run;
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    QList<QByteArray> argStore{QFile::encodeName(kTrackPath)};
    for (const QString &argument : arguments)
        argStore += argument.toUtf8();
    // Holds bare pointers into argStore's byte arrays, so argStore must neither change nor go away
    // before execve. The same holds for envp and envStore. Both lists need the closing null
    // pointer, which is how execve finds their end.
    std::vector<char *> argv;
    for (QByteArray &a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QList<QByteArray> envStore;
    for (const QString &entry : childEnvironment().toStringList())
        envStore += entry.toLocal8Bit();
    std::vector<char *> envp;
    for (QByteArray &e : envStore)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDONLY);

    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
        // Puts the child into a session of its own, detached from the terminal the test may have
        // been started from. Its standard error is then connected to the new pseudo-terminal.
        setsid();
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(slave, 2);
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve failed. _exit leaves at once, without running the test's own exit
        // handlers in the copied process; 127 is what shells use for a command that could not be
        // started.
        _exit(127);
    }
    // The child has its own copies by now. The parent gives up its ends of the terminal and the
    // pipe, so that it holds just the two it reads from.
    close(devNull);
    close(slave);
    close(outPipe[1]);
    // Reading must not block: the loop below has to return to the event loop, or the fixture would
    // stop answering and the child would never end.
    for (int fd : {master, outPipe[0]})
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Takes what is there and stops at the first read that brings nothing, be it for lack of data,
    // at the end of the stream or on an error. Called repeatedly, it appends to what was read
    // before.
    const auto drain = [](int fd, QByteArray &into) {
        char buffer[4096];
        ssize_t n = 0;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            into.append(buffer, n);
    };
    int status = 0;
    bool exited = false;
    while (!exited && clock.elapsed() < 60'000) {
        // Runs the event loop for a few milliseconds, which is when the fixture's handlers and
        // timers work. Reading in each round also keeps the pipe from filling up and stopping the
        // child in the middle of its output.
        QTest::qWait(5);
        drain(master, run.terminal);
        drain(outPipe[0], run.out);
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    // After a time-out the child is killed and then waited for without WNOHANG, so that no process
    // remains behind. exited stays false, so the run is reported as not finished.
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.elapsed = std::chrono::milliseconds(clock.elapsed());
    // A last read after the end: bytes written between the previous read and the exit are still
    // waiting in the channels.
    drain(master, run.terminal);
    drain(outPipe[0], run.out);
    close(master);
    close(outPipe[0]);
    run.finished = exited && WIFEXITED(status);
    run.exitCode = run.finished ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace
#endif

void TestCli::showsProgressOnlyOnTerminal_data()
{
    QTest::addColumn<bool>("terminal");

    QTest::newRow("terminal") << true;
    QTest::newRow("pipe") << false;
}

void TestCli::showsProgressOnlyOnTerminal()
{
    QFETCH(bool, terminal);

    // Slow enough answers for several redraws.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        const QByteArray id = queryId(request);
        // The 80 ms for each of seven checks, one at a time, make the run last at least 560 ms.
        // That is time enough for the two redraws the case asks for.
        QTimer::singleShot(80, [out, id] {
            if (id == "PBAD")
                out.send(404, "Not Found", kJson, R"({"error":"нет"})"_ba);
            else
                out.send(200, "OK", kJson, shipment(id));
        });
    });
    const QStringList ids{u"P1"_s, u"P2"_s, u"PBAD"_s, u"P3"_s, u"P4"_s, u"P5"_s, u"P6"_s};
    const QStringList arguments = QStringList{u"--service-url"_s, server.origin(), u"--jobs"_s, u"1"_s} + ids;
    QByteArray expectedOut;
    // PBAD fails without data and therefore has no rows. Standard output is expected to be the
    // same with a terminal and with a pipe on standard error.
    for (const QString &id : ids) {
        if (id != u"PBAD"_s)
            expectedOut += (expectedOut.isEmpty() ? QByteArray() : "\n"_ba) + shipmentRows(id);
    }
    const QByteArray failure = "PBAD: Сервис не вернул данных об отправлении (код ответа HTTP: 404)."_ba;

    // With a pipe, standard error must hold the failure line and nothing else: no progress text
    // and no carriage return that would end up in a log file.
    if (!terminal) {
        const Run run = runTrack(arguments);
        QVERIFY(run.finished);
        QCOMPARE(run.out, expectedOut);
        QCOMPARE(run.err, failure + "\n");
        QCOMPARE(run.exitCode, 1);
        return;
    }
#ifndef Q_OS_LINUX
    // On Windows the line goes to a console, whose screen a pipe cannot read
    // back; the pipe row still shows that it goes nowhere else.
    QSKIP("no pseudo-terminal to read the progress line from");
#else
    const TerminalRun run = runOnTerminal(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, expectedOut);
    const QByteArray &shown = run.terminal;
    const QByteArray progress = "Проверено: "_ba;
    QVERIFY2(shown.contains(progress + "2 из 7 · ошибок: 0") || shown.contains(" из 7 · ошибок: 1"),
             shown.constData());
    // The failure gets a line of its own, from the line's start.
    QVERIFY2(shown.contains("\r" + failure + "\r\n"), shown.constData());
    // At most ten redraws a second.
    const qsizetype redraws = shown.count(progress);
    // At least two redraws show that the line moves. The upper bound follows the time taken: after
    // 700 ms it is 700 / 100 + 2 = 9, the 2 leaving room for the first drawing and the last.
    QVERIFY(redraws >= 2);
    QVERIFY2(redraws <= run.elapsed.count() / 100 + 2, qPrintable(QString::number(redraws)));
    // Cleared at the end: spaces over the last line, back to its start.
    const QByteArray tail = shown.sliced(shown.lastIndexOf(progress));
    QVERIFY2(tail.endsWith('\r'), tail.constData());
    // Cuts out what stands between the last two carriage returns. From a tail ending in "\r",
    // spaces, "\r" the search begins one byte before the end, finds the first of the two, and
    // chopped(1) removes the second. The remainder must be spaces alone and at least one.
    const QByteArray blank = tail.sliced(tail.lastIndexOf('\r', tail.size() - 2) + 1).chopped(1);
    QVERIFY(!blank.isEmpty());
    QCOMPARE(blank, QByteArray(blank.size(), ' '));
#endif
}

namespace {

// Stops the program as a user or a service manager would: SIGINT and
// SIGTERM, or on Windows Ctrl+C and Ctrl+Break (the program answers the
// latter with 143). Console events reach a program through the console it
// shares with the sender, so the test takes a console of its own (one
// started from a pipe has none that passes events) and starts the program
// on it; an event goes to every process there, and the test looks away.
#ifdef Q_OS_WIN
BOOL WINAPI ignoreConsoleControl(DWORD)
{
    // TRUE tells Windows that the event has been dealt with, so the default handler, which ends
    // the process, is not called for the test.
    return TRUE;
}

// Called before start(), since it changes how the process is created. The console itself is made
// once and then serves all the cases that need one.
void prepareForInterruption(QProcess &process, int)
{
    // A function-local static runs its initialiser on the first call only, so later calls do not
    // throw away the console that is already in place.
    static const bool console = [] {
        // The standard handles are read before the console is released and put back afterwards,
        // because AllocConsole may replace them with the new console's.
        const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        HANDLE handles[3];
        for (int i = 0; i < 3; ++i)
            handles[i] = GetStdHandle(streams[i]);
        FreeConsole();
        const bool allocated = AllocConsole();
        // The test's own output stays where it went.
        for (int i = 0; i < 3; ++i)
            SetStdHandle(streams[i], handles[i]);
        return allocated;
    }();
    Q_UNUSED(console)
    // QProcess starts a console program without a console when its parent
    // shows no console window, which a console without a window is.
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *arguments) {
        // Without this flag the program joins the console of its parent, the one the events are
        // sent through.
        arguments->flags &= ~DWORD(CREATE_NO_WINDOW);
    });
}

// The order matters: the test has to be deaf to the event before it is generated, for the 0
// addresses every process on the console, the test included.
bool interrupt(QProcess &, int signalNumber)
{
    SetConsoleCtrlHandler(ignoreConsoleControl, TRUE);
    return GenerateConsoleCtrlEvent(signalNumber == SIGTERM ? CTRL_BREAK_EVENT : CTRL_C_EVENT, 0);
}

// Call it after the program has ended. The event is delivered asynchronously, and a test that
// listens again too early could be ended by its own signal.
void afterInterruption()
{
    SetConsoleCtrlHandler(ignoreConsoleControl, FALSE);
}
#else
// On other systems a signal goes to one process id and needs neither preparation nor aftercare.
// The empty functions let the cases run the same steps everywhere.
void prepareForInterruption(QProcess &, int) {}

bool interrupt(QProcess &process, int signalNumber)
{
    return ::kill(static_cast<pid_t>(process.processId()), signalNumber) == 0;
}

void afterInterruption() {}
#endif

} // namespace

void TestCli::interruptionKeepsPrintedPrefix_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("fromStdin"); // left open: the reading thread is blocked

    // The statuses follow the shell's rule of 128 plus the signal's number: SIGINT is 2 and gives
    // 130, SIGTERM is 15 and gives 143.
    QTest::newRow("SIGINT, rows") << int(SIGINT) << 130 << u"rows"_s << false;
    QTest::newRow("SIGTERM, tsv") << int(SIGTERM) << 143 << u"tsv"_s << false;
    QTest::newRow("SIGINT, input still open") << int(SIGINT) << 130 << u"rows"_s << true;
}

void TestCli::interruptionKeepsPrintedPrefix()
{
    QFETCH(int, signalNumber);
    QFETCH(int, exitCode);
    QFETCH(QString, format);
    QFETCH(bool, fromStdin);

    // I4 is never answered, so what comes after it can never be printed.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    bool heldSeen = false;
    server.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        // With two jobs I4 holds one of them for good, and the other goes on through I5 to I8.
        // Their answers arrive but have to wait behind I4.
        const QByteArray id = queryId(request);
        if (id == "I4")
            heldSeen = true;
        else
            out.send(200, "OK", kJson, shipment(id));
    });
#ifdef Q_OS_WIN
    if (signalNumber == SIGTERM && underWine())
        QSKIP("Wine's consoles pass Ctrl+C but no Ctrl+Break (GenerateConsoleCtrlEvent fails)");
#endif
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    prepareForInterruption(process, signalNumber);
    const QStringList ids{u"I1"_s, u"I2"_s, u"I3"_s, u"I4"_s, u"I5"_s, u"I6"_s, u"I7"_s, u"I8"_s};
    process.start(kTrackPath, QStringList{u"--service-url"_s, server.origin(), u"--jobs"_s, u"2"_s, u"--format"_s,
                                          format}
                                  + (fromStdin ? QStringList{u"-"_s} : ids));
    QVERIFY(process.waitForStarted());
    // The lines are written but the channel is not closed. The program then has a read of standard
    // input pending at the moment it is interrupted.
    if (fromStdin)
        process.write((ids.join(u'\n') + u'\n').toUtf8());
    // What must be on standard output when the signal comes: I1 to I3 complete, for tsv with the
    // header, and nothing of I5 to I8.
    QByteArray expected;
    if (format == u"tsv"_s) {
        expected = "Идентификатор\tНомер\tДата отправки\tОтправитель\tПолучатель\tСтатус\tОшибка\n"_ba;
        for (int i = 1; i <= 3; ++i)
            expected += "I" + QByteArray::number(i) + "\tI" + QByteArray::number(i)
                + "\t01.03.2024\tОРНИКА\tМосква\tВ пути\t\n";
    } else {
        expected = shipmentRows(u"I1"_s) + "\n" + shipmentRows(u"I2"_s) + "\n" + shipmentRows(u"I3"_s);
    }
    QByteArray out;
    QVERIFY(QTest::qWaitFor([&] {
        out += process.readAllStandardOutput();
        // All three conditions are needed. The held request must have arrived, the prefix must be
        // printed, and all eight requests must have been seen, so that finished answers really are
        // waiting in the program when it is stopped.
        return heldSeen && out == expected && server.requests().size() == 8;
    }, 10'000));

    QElapsedTimer clock;
    clock.start();
    QVERIFY(interrupt(process, signalNumber));
    // The result is kept and not verified on the spot: QVERIFY leaves the function on failure, and
    // afterInterruption would then be skipped and the test stay deaf to console events.
    const bool stopped = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10'000);
    afterInterruption();
    QVERIFY(stopped);
    // Far below the 30 s the held check would wait for its time-out.
    QVERIFY(clock.elapsed() < 5'000);
    // The program must end by itself with the status given, not be ended by the signal; the latter
    // would be reported as CrashExit.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    out += process.readAllStandardOutput();
    // Nothing may be added on the way out, neither the answers held back nor a half-written row,
    // and standard error has no message for the checks given up.
    QCOMPARE(out, expected);
    QCOMPARE(process.readAllStandardError(), QByteArray());
}

// Ctrl+C while the system's proxy script is still being fetched from a host
// that never answers: the lookup (ornika-proxy-lookup) is stuck inside the
// system's query when the program ends, and its end must say nothing of that.
void TestCli::interruptionWhileProxyScriptHangsWarnsOfNothing()
{
    LoopbackHttpServer silent;
    QVERIFY(silent.listen());
    silent.setHandler([](const HttpRequest &, HttpResponder &) {});
    const QString script = u"http://127.0.0.1:%1/wpad.dat"_s.arg(silent.port());
    QProcessEnvironment environment = childEnvironment();
#ifdef Q_OS_WIN
    const SystemProxyInRegistry registry({{}, {}, script});
    QVERIFY(registry.written());
#else
    environment.insert(u"http_proxy"_s, u"pac+"_s + script);
#endif
    QProcess process;
    process.setProcessEnvironment(environment);
    prepareForInterruption(process, SIGINT);
    process.start(kTrackPath, {u"STUCK"_s});
    QVERIFY(process.waitForStarted());
    // The request for the script proves that the lookup has begun and is now stuck. An
    // interruption before that would test a different moment.
    QVERIFY(QTest::qWaitFor([&] { return !silent.requests().isEmpty(); }, 20'000));
    QVERIFY(interrupt(process, SIGINT));
    // Kept in a variable for the same reason as in interruptionKeepsPrintedPrefix:
    // afterInterruption has to run whatever the outcome.
    const bool stopped = QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 10'000);
    afterInterruption();
    QVERIFY(stopped);
    QCOMPARE(process.exitCode(), 130);
    QCOMPARE(QString::fromUtf8(process.readAllStandardError()), QString());
}

void TestCli::writesWorkbookUnderAnyName_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("replaces"); // a file of that name is there already

    // The ANSI code page of Windows, which Wine takes from LC_ALL: 1252 in
    // tst_cli, 1251 (Russian Windows) in tst_cli_cp1251.
#ifdef Q_OS_WIN
    const QByteArray names = "code page " + QByteArray::number(uint(GetACP()));
#else
    const QByteArray names = "UTF-8 names";
#endif
    // Windows-1252 has no Cyrillic at all, and the Kazakh ә is missing from windows-1251 too, so a
    // path that passes through the ANSI code page anywhere would be damaged in at least one row.
    // The code page is part of the row's name to tell the results of different runs apart.
    QTest::addRow("Cyrillic, %s", names.constData()) << u"Отчёты"_s << u"книга.xlsx"_s << false;
    QTest::addRow("Kazakh ә, replacing, %s", names.constData()) << u"Есептер ә"_s << u"кітап ә.xlsx"_s << true;
}

void TestCli::writesWorkbookUnderAnyName()
{
    QFETCH(QString, folder);
    QFETCH(QString, file);
    QFETCH(bool, replaces);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        out.send(200, "OK", kJson, shipment(queryId(request)));
    });
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath(folder));
    // Folder and file name both carry the letters in question, so creating the file and reaching
    // its folder are tested together.
    const QString path = dir.filePath(folder + u'/' + file);
    if (replaces)
        QVERIFY(writeFile(path, "an older file"_ba));

    const Run run = runTrack({u"--service-url"_s, server.origin(), u"--format"_s, u"xlsx"_s, u"-o"_s,
                              QDir::toNativeSeparators(path), u"W1"_s, u"W2"_s});
    QVERIFY(run.finished);
    QCOMPARE(QString::fromUtf8(run.err), QString());
    QCOMPARE(run.exitCode, 0);
    QFile written(path);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray bytes = written.readAll();
    // A workbook is a ZIP archive and starts with the signature of its first entry. In the
    // replacing row this also shows that the older text is gone and not merely partly overwritten.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    // Names of entries are stored uncompressed in a ZIP archive, so the sheet can be found in the
    // raw bytes without unpacking anything.
    QVERIFY(bytes.contains("xl/worksheets/sheet1.xml"));
    // Nothing but the workbook is left in its folder.
    QCOMPARE(QDir(dir.filePath(folder)).entryList(QDir::Files | QDir::Hidden), QStringList{file});
}

#ifdef Q_OS_WIN
namespace {

// The text of a console screen buffer, a line a row, without trailing blanks.
QStringList screenText(HANDLE buffer)
{
    // An empty list stands for a buffer that cannot be queried. Otherwise the size found here
    // gives the width of a row and the number of rows to read.
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(buffer, &info))
        return {};
    QStringList lines;
    std::vector<wchar_t> row(static_cast<std::size_t>(info.dwSize.X));
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        // Reads characters cell by cell from the buffer itself, hence what the window shows and
        // not the bytes that were written. The count returned in read, not the width asked for,
        // limits the text taken from the row.
        ReadConsoleOutputCharacterW(buffer, row.data(), DWORD(row.size()), COORD{0, y}, &read);
        QString line = QString::fromWCharArray(row.data(), int(read));
        while (line.endsWith(u' '))
            line.chop(1);
        lines += line;
    }
    // The buffer has a fixed number of rows and the unused ones come back empty. Those at the end
    // are dropped, while empty rows between shipments stay.
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace
#endif

// The rows and the failures on a console, as its window shows them, and the
// progress line gone at the end.
void TestCli::showsRussianInAConsole()
{
#ifndef Q_OS_WIN
    QSKIP("a terminal takes the bytes as they are; showsProgressOnlyOnTerminal reads them back");
#else
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        // Decoded so that the invoice in the reply is the Cyrillic text. Echoing the encoded form
        // would put plain ASCII on the screen and test nothing.
        const QByteArray id = QByteArray::fromPercentEncoding(queryId(request));
        QTimer::singleShot(150, [out, id] {
            if (id == "PBAD")
                out.send(404, "Not Found", kJson, R"({"error":"нет"})"_ba);
            else
                out.send(200, "OK", kJson, shipment(id));
        });
    });
    QProcess process;
    process.setProcessEnvironment(childEnvironment());
    // Called for the console it creates; nothing is interrupted here. The creation modifier it
    // installs is replaced by the one set further down, which therefore clears CREATE_NO_WINDOW
    // once more.
    prepareForInterruption(process, SIGINT);
    // TRUE makes the handle inheritable. Without that the program could not use the screen buffer
    // it is given as standard output.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                              &inherited, CONSOLE_TEXTMODE_BUFFER, nullptr);
    QVERIFY(screen != INVALID_HANDLE_VALUE);
    // Closes the buffer on every way out of the function, including the early returns made by
    // QVERIFY and QSKIP.
    const auto closeScreen = qScopeGuard([screen] { CloseHandle(screen); });
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info) && underWine())
        QSKIP("Wine's console takes no output without a display; tst_cli_console runs this under Xvfb");
    process.setCreateProcessArgumentsModifier([screen](QProcess::CreateProcessArguments *arguments) {
        arguments->flags &= ~DWORD(CREATE_NO_WINDOW);
        arguments->inheritHandles = true;
        // Windows looks at the standard handles in the start-up data only when this flag is set.
        // Both output channels go to the same buffer, so rows, failures and progress meet on one
        // screen as they would for a user.
        arguments->startupInfo->dwFlags |= STARTF_USESTDHANDLES;
        arguments->startupInfo->hStdOutput = screen;
        arguments->startupInfo->hStdError = screen;
    });
    process.start(kTrackPath, {u"--service-url"_s, server.origin(), u"--jobs"_s, u"1"_s, u"ОРН-001"_s, u"PBAD"_s,
                               u"ОРН-002"_s, u"ОРН-003"_s});
    QVERIFY(process.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, 30'000));
    QCOMPARE(process.exitCode(), 1);

    QStringList lines = screenText(screen);
    // The console shows a tab as a run of blanks. simplified() folds each run into one, so the
    // line with the label and the number reads "Номер ОРН-001" whatever the tab width.
    for (QString &line : lines)
        line = line.simplified();
    const QString shown = lines.join(u'\n');
    for (const QString &expected : {u"Номер ОРН-001"_s, u"Отправитель ОРНИКА"_s, u"Статус В пути"_s,
                                    u"PBAD: Сервис не вернул данных об отправлении (код ответа HTTP: 404)."_s,
                                    u"Номер ОРН-003"_s})
        QVERIFY2(lines.contains(expected), shown.toUtf8().constData());
    // A replacement character would mean that the text was decoded in the wrong encoding somewhere
    // on its way to the screen. The check after it makes sure that the progress line has been
    // wiped.
    QVERIFY2(!shown.contains(QChar::ReplacementCharacter), shown.toUtf8().constData());
    QVERIFY2(!shown.contains(u"Проверено"_s), shown.toUtf8().constData());
#endif
}

void TestCli::printsNameAndVersion()
{
    // --version wins over the identifier beside it: the run ends with 0 and prints the one line
    // without a check.
    const Run run = runTrack({u"--version"_s, u"A1"_s});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    // The literals are joined at compile time, so the expected version is that of the build and
    // needs no update at a release.
    QCOMPARE(QString::fromUtf8(run.out), u"ornika-track " PROJECT_VERSION "\n"_s);
    QCOMPARE(run.err, QByteArray());
}

void TestCli::mapsTheProxyScriptRunnerOnlyWhereLibproxyHasSomethingToRead_data()
{
    QTest::addColumn<QString>("variable"); // set for the run, beside no proxy variable
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("asked"); // libproxy asked: its proxy-script runner mapped

    QTest::newRow("no desktop, no proxy variable") << QString() << QString() << false;
    QTest::newRow("a GNOME session") << u"DESKTOP_SESSION"_s << u"gnome"_s << true;
    QTest::newRow("a MATE session") << u"XDG_CURRENT_DESKTOP"_s << u"MATE"_s << true;
    // Port 9 refuses: libproxy answers "direct" for a script it cannot fetch.
    QTest::newRow("a proxy script in http_proxy") << u"http_proxy"_s << u"pac+http://127.0.0.1:9/wpad.dat"_s << true;
}

// libproxy's proxy-script runner maps JavaScriptCore and ICU into the
// process that asks it (ornika-proxy-lookup, whose loader log goes to the
// same folder), some 10 ms of the first check; where no module of
// libproxy's has anything to read, libproxy is not asked at all.
void TestCli::mapsTheProxyScriptRunnerOnlyWhereLibproxyHasSomethingToRead()
{
#ifdef Q_OS_LINUX
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(bool, asked);
    const bool runnerInstalled = [] {
        for (const QString &arch : QDir(u"/usr/lib"_s).entryList({u"*-linux-gnu*"_s}, QDir::Dirs)) {
            QDir libproxy(u"/usr/lib/"_s + arch + u"/libproxy"_s);
            for (const QString &version : libproxy.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (!QDir(libproxy.filePath(version + u"/modules"_s)).entryList({u"pacrunner_*.so"_s}).isEmpty())
                    return true;
            }
        }
        return false;
    }();
    // Only the rows that expect the runner depend on its being installed. The row that expects its
    // absence is run in any case.
    if (asked && !runnerInstalled)
        QSKIP("libproxy's proxy-script runner is not installed");

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) { out.send(200, "OK", kJson, shipment("L1")); });
    QTemporaryDir loader;
    QVERIFY(loader.isValid());
    QProcessEnvironment environment = childEnvironment();
    // The host's desktop variables would make each row look like a desktop session. They are
    // removed first and the row's own variable is set afterwards, since the opposite order would
    // delete the DESKTOP_SESSION or XDG_CURRENT_DESKTOP a row asks for.
    for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID", "HTTP_PROXY"})
        environment.remove(QString::fromLatin1(name));
    if (!variable.isEmpty())
        environment.insert(variable, value);
    // The dynamic loader's own account of every library it maps.
    environment.insert(u"LD_DEBUG"_s, u"files"_s);
    // The loader appends the process id to this name, so the program and a helper it starts write
    // separate files. The loop below reads them all, because the runner may be mapped in either
    // process.
    environment.insert(u"LD_DEBUG_OUTPUT"_s, loader.filePath(u"ld"_s));
    const Run run = runTrack({u"--service-url"_s, server.origin(), u"L1"_s}, kTrackPath, std::nullopt, environment);
    QVERIFY(run.finished);
    QByteArray mapped;
    for (const QString &log : QDir(loader.path()).entryList(QDir::Files)) {
        QFile file(loader.filePath(log));
        QVERIFY(file.open(QIODevice::ReadOnly));
        mapped += file.readAll();
    }
    // Shows first that the log is there and complete enough to name the exchange module. Without
    // this, a row expecting no runner would also pass on an empty log.
    QVERIFY(mapped.contains("libornika-exchange"));
    QCOMPARE(mapped.contains("pacrunner_"), asked);
#else
    QSKIP("libproxy is Linux's");
#endif
}

// Makes a main with a QCoreApplication, so the tests have an event loop for their servers and need
// no display. The moc output is included below because the class with Q_OBJECT is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
