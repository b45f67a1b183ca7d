/*
 * Runs the tracking client against scripted servers on the loopback interface and checks its
 * route, credential and wording functions directly. An end-to-end test scripts a
 * LoopbackHttpServer, runs a check with runRequest() and compares both the outcome and the
 * requests the server recorded, so what was sent counts as much as what came back. The last tests
 * go below the client and drive an exchange session themselves. m_client is shared by tests that
 * leave its settings alone; a test that sets a proxy, a time-out or a lookup makes its own.
 * initTestCase() has to run first, as it clears the process's proxy variables and Kerberos ticket.
 */
#include "CheckRunner.h"
#include "ConfigEncodings.h"
#include "ExchangeEngine.h"
#include "ExchangeModule.h"
#include "IdleClosingServer.h"
#include "JsonReply.h"
#include "LoopbackHttpServer.h"
#include "ProxyEnvironment.h"
#include "QueryAddress.h"
#include "TrackingError.h"
#include "TrackingReply.h"
#include "UserMessages.h"
#include "UnderWine.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How the messages tell a user to get what single sign-on signs in with.
#ifdef Q_OS_WIN
const QString kTicketHint = u"выполните вход в Windows под учётной записью домена"_s;
#else
const QString kTicketHint = u"получите билет командой kinit или войдите в систему под учётной записью домена"_s;
#endif

// Bodies are compared byte for byte, so the Cyrillic value would also show a conversion between
// encodings on the way.
const QByteArray kShipment = R"({"invoice":"A-1","status":"В пути"})"_ba;

void answerJson(const HttpRequest &, HttpResponder &out)
{
    out.send(200, "OK", kJson, kShipment);
}

// A proxy that lets through only Basic with these credentials.
void askForBasic(LoopbackHttpServer &proxy, const QByteArray &credentials, const QByteArray &challenge)
{
    // The credentials are the raw bytes of user:password, and the whole header value must match:
    // u:x is expected as Basic dTp4. A header that is absent, or made from another encoding of the
    // same text, draws the 407 again.
    const QByteArray expected = "Basic " + credentials.toBase64();
    // Captures by value, since the handler is called long after this function has returned.
    proxy.setHandler([expected, challenge](const HttpRequest &request, HttpResponder &out) {
        if (request.header("Proxy-Authorization") != expected) {
            out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate", challenge}}, {});
            return;
        }
        out.send(200, "OK", kJson, kShipment);
    });
}

// The desktop's configuration names this proxy address for every request,
// as libproxy or a proxy script would.
void answerWithSystemProxy(TrackingHttpClient &client, const QByteArray &address)
{
    // The address has to be one that routeFromProxyUrl() can parse, as the result is dereferenced
    // at once. The lookup then gives this one route for whatever URL it is asked about.
    const ProxyRoute route = *routeFromProxyUrl(address, ProxyRoute::SystemProxy);
    client.router().setSystemLookup([route](const QUrl &) { return ProxyRoutes{route}; });
}

// The module's engine, except that a hop to the proxy on this port does not
// start, as when libcurl refuses to add its handle: a fault injected at the
// seam between the client and the exchange.
class RefusingEngine final : public ExchangeEngine
{
public:
    // The colon is kept with the port so that endsWith() compares the port as a whole: :80 does
    // not match a proxy on port 8080, nor one on port 3180.
    explicit RefusingEngine(quint16 refusedPort) : m_refused(':' + QByteArray::number(refusedPort)) {}

    // Wraps the session of the module's engine, so every hop but the refused one goes through the
    // real exchange. Where the module gives no engine or no session, null is returned and error
    // keeps the reason.
    std::unique_ptr<ExchangeSession> openSession(QString &error) override
    {
        ExchangeEngine *module = exchangeEngine(&error);
        std::unique_ptr<ExchangeSession> real = module ? module->openSession(error) : nullptr;
        return real ? std::make_unique<Session>(std::move(real), m_refused) : nullptr;
    }

private:
    // Stands between the client and one real transfer, which it owns. start() is the one call it
    // may answer itself; stop() and progress() go straight through.
    class Transfer final : public ExchangeTransfer
    {
    public:
        Transfer(std::unique_ptr<ExchangeTransfer> real, const QByteArray &refused)
            : m_real(std::move(real)), m_refused(refused)
        {
        }
        std::optional<QString> start(const ExchangeHop &hop) override
        {
            // A returned text means that the hop did not start, an empty optional that it did. The
            // real transfer is stopped first, so that nothing begun on it earlier runs on behind a
            // hop reported as refused.
            if (hop.proxy.endsWith(m_refused)) {
                m_real->stop();
                return u"curl_multi_add_handle, код 2"_s;
            }
            return m_real->start(hop);
        }
        void stop() override { m_real->stop(); }
        ExchangeProgress progress() const override { return m_real->progress(); }

    private:
        std::unique_ptr<ExchangeTransfer> m_real;
        QByteArray m_refused;
    };
    // Hands out wrapped transfers, so the refusal covers every hop of the client. Questions about
    // libcurl's abilities are passed on, which keeps the client's choices the same as with the
    // module's own session.
    class Session final : public ExchangeSession
    {
    public:
        Session(std::unique_ptr<ExchangeSession> real, const QByteArray &refused)
            : m_real(std::move(real)), m_refused(refused)
        {
        }
        std::unique_ptr<ExchangeTransfer> newTransfer(ExchangeTransfer::Done done) override
        {
            // The callback goes to the real transfer, so results reach the client as the module
            // sends them. For a refused hop no callback is made here: the text returned by start()
            // is the whole news.
            return std::make_unique<Transfer>(m_real->newTransfer(std::move(done)), m_refused);
        }
        bool decodesEscapedNul() const override { return m_real->decodesEscapedNul(); }
        unsigned long singleSignOnSchemes() const override { return m_real->singleSignOnSchemes(); }
        bool speaksTlsToProxies() const override { return m_real->speaksTlsToProxies(); }

    private:
        std::unique_ptr<ExchangeSession> m_real;
        QByteArray m_refused;
    };
    QByteArray m_refused;
};

} // namespace

class TestClient final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sendsIdentifierInQuery_data();
    void sendsIdentifierInQuery();
    void sendsOnlyItsUserAgent();
    void followsAtMostFiveRedirects_data();
    void followsAtMostFiveRedirects();
    void sendsCookieWithNextCheck();
    void retriesADeadConnectionOnEveryCheck_data();
    void retriesADeadConnectionOnEveryCheck();
    void handsEveryStatusToTheDecoder_data();
    void handsEveryStatusToTheDecoder();
    void goesThroughProxyWithBasicCredentials_data();
    void goesThroughProxyWithBasicCredentials();
    void namesCredentialsItCannotSend_data();
    void namesCredentialsItCannotSend();
    void refusesAnEscapedNulWhereLibcurlDecodesIt();
    void signsInWithWhatConfigIniSays_data();
    void signsInWithWhatConfigIniSays();
    void decodesProxyUserinfoOnce_data();
    void decodesProxyUserinfoOnce();
    void offersNoCredentialsWithoutUser();
    void signsInAsTheLoggedOnUserWhereLibcurlCan();
    void rejectsMiswrittenConfigProxy_data();
    void rejectsMiswrittenConfigProxy();
    void namesTheProxyScriptThatHangs();
    void cancelEndsQuietly();
    void keepsCredentialsFromProxiesThatDoNotAsk();
    void namesSignInSchemesItCannotDo_data();
    void namesSignInSchemesItCannotDo();
    void namesTheProxyWhenItFails_data();
    void namesTheProxyWhenItFails();
    void tellsTheProxysOwnReplyFromTheService_data();
    void tellsTheProxysOwnReplyFromTheService();
    void wordsLibraryFailuresInRussian_data();
    void wordsLibraryFailuresInRussian();
    void blamesTheProxyForItsTls_data();
    void blamesTheProxyForItsTls();
    void namesAProxyItCannotUse_data();
    void namesAProxyItCannotUse();
    void namesTheWayAReplyCame_data();
    void namesTheWayAReplyCame();
    void namesAStallInMidBody();
    void readsCompressedBodies_data();
    void readsCompressedBodies();
    void survivesWhatSlotsDo_data();
    void survivesWhatSlotsDo();
    void survivesTheSessionGoingWhileTwoHopsEnd();
#ifdef Q_OS_LINUX
    void endsEveryHopWhenLibcurlCannotWait();
#endif
    void refusesSchemesOtherThanHttp_data();
    void refusesSchemesOtherThanHttp();
    void configProxyOverridesProxyVariables();
    void describesTheRoute();
    void triesAnUnreachableProxyLastForAWhile();
    void endsOnceWhenTheNextProxyCannotStart();
    void runsChecksSideBySide();

private:
    TrackingHttpClient m_client;
    // The Kerberos variables set in initTestCase() point into this folder, so it lasts as long as
    // the test object and is removed with it.
    QTemporaryDir m_noKerberos;
};

void TestClient::initTestCase()
{
    // The system proxy configuration must not send loopback traffic elsewhere.
    scrubProxyEnvironment();
    // No Kerberos ticket, whatever the machine's user has: an empty
    // krb5.conf and a ticket cache that does not exist.
    QVERIFY(m_noKerberos.isValid());
    // Opening for writing creates the file empty, and the temporary QFile closes it again at the
    // end of the statement.
    QFile(m_noKerberos.filePath(u"krb5.conf"_s)).open(QIODevice::WriteOnly);
    qputenv("KRB5_CONFIG", QFile::encodeName(m_noKerberos.filePath(u"krb5.conf"_s)));
    // Nothing creates the file no-ticket, so the cache is found empty. Both variables have to be
    // set before the first sign-in, because the library reads them from the environment.
    qputenv("KRB5CCNAME", "FILE:" + QFile::encodeName(m_noKerberos.filePath(u"no-ticket"_s)));
}

void TestClient::sendsIdentifierInQuery_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("empty") << QString() << "/tracking.php?id="_ba;
    // The leading blank is kept and escaped as %20, while the two trailing ones are dropped.
    QTest::newRow("blanks") << u" A1  "_s << "/tracking.php?id=%20A1"_ba;
    // A Cyrillic letter is two bytes in UTF-8 and so two escapes: О is U+041E and becomes %D0%9E.
    QTest::newRow("Cyrillic") << u"ОРН-1"_s << "/tracking.php?id=%D0%9E%D0%A0%D0%9D-1"_ba;
    // Qt sends an escaped unreserved character as the character itself; the
    // two forms mean the same to any server.
    QTest::newRow("valid escape") << u"%41%2F"_s << "/tracking.php?id=A%2F"_ba;
    // zz are no hexadecimal digits, so this percent sign is ordinary text and is escaped as %25.
    // The row above holds true escapes, and their percent signs are not escaped a second time.
    QTest::newRow("invalid percent") << u"%zz"_s << "/tracking.php?id=%25zz"_ba;
    // Left bare, & would begin a second parameter, # would start a fragment that is not sent at
    // all, and a server reading form data would take + for a blank. Each is escaped so that the
    // identifier arrives whole.
    QTest::newRow("query syntax") << u"1&x=2#3+4"_s << "/tracking.php?id=1%26x%3D2%233%2B4"_ba;
}

void TestClient::sendsIdentifierInQuery()
{
    QFETCH(QString, identifier);
    QFETCH(QByteArray, target);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler(answerJson);
    // The recorded target is the proof here: it is what really went over the wire, after both
    // queryUrl() and libcurl have had their say about escaping.
    const RequestOutcome outcome = runRequest(m_client, queryUrl(server.origin(), identifier));
    QCOMPARE(outcome.kind, RequestOutcome::Completed);
    QCOMPARE(server.requests().size(), 1);
    QCOMPARE(server.requests()[0].method, "GET"_ba);
    QCOMPARE(server.requests()[0].target, target);
}

void TestClient::sendsOnlyItsUserAgent()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler(answerJson);
    QCOMPARE(runRequest(m_client, queryUrl(server.origin(), u"1")).kind, RequestOutcome::Completed);

    const HttpRequest request = server.requests().at(0);
    QCOMPARE(request.header("User-Agent"), "OrnikaTracking WebClient (Brimvex Soft)/1.0"_ba);
    // libcurl adds Host, "Accept: */*" and the encodings it can undo; nothing
    // of ours besides the User-Agent.
    const QList<QByteArray> expected{"host", "user-agent", "accept", "accept-encoding"};
    // Header names do not depend on case, so they are compared in lower case. A header outside the
    // list fails the test and is named in the output, which keeps a newly added one from passing
    // unnoticed.
    for (const auto &[name, value] : request.headers)
        QVERIFY2(expected.contains(name.toLower()), name.constData());
    QCOMPARE(request.header("Accept"), "*/*"_ba);
}

void TestClient::followsAtMostFiveRedirects_data()
{
    QTest::addColumn<int>("redirects");
    QTest::addColumn<bool>("completes");
    QTest::newRow("five") << 5 << true;
    QTest::newRow("six") << 6 << false;
}

void TestClient::followsAtMostFiveRedirects()
{
    QFETCH(int, redirects);
    QFETCH(bool, completes);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([redirects](const HttpRequest &request, HttpResponder &out) {
        // The number at the end of the target counts the redirects so far. With five, hops 0 to 4
        // answer 302 and hop 5 delivers the shipment; with six, hop 5 answers with one more
        // redirect, which must not be followed.
        const int hop = request.target.sliced(request.target.lastIndexOf('/') + 1).toInt();
        if (hop < redirects)
            out.send(302, "Found", {{"Location", "/hop/" + QByteArray::number(hop + 1)}}, {});
        else
            out.send(200, "OK", kJson, kShipment);
    });
    const RequestOutcome outcome = runRequest(m_client, QUrl(server.origin() + u"/hop/0"_s));
    if (completes) {
        QCOMPARE(outcome.kind, RequestOutcome::Completed);
        QCOMPARE(outcome.response.body, kShipment);
    } else {
        QCOMPARE(outcome.kind, RequestOutcome::Error);
        QCOMPARE(outcome.message, u"Maximum number of redirections (5) exceeded"_s);
    }
    // Six in both rows, since min(5, 5) + 1 and min(6, 5) + 1 are the same: the first request and
    // five followed redirects. In the failing row the request for hop 6 must not turn up.
    QCOMPARE(server.requests().size(), std::min(redirects, 5) + 1);
}

void TestClient::sendsCookieWithNextCheck()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", {{"Set-Cookie", "session=abc123; Path=/"}, kJson.front()}, kShipment);
    });
    // A client of its own, so that the first request surely has no cookie and the one set here
    // does not stay in m_client for later tests.
    TrackingHttpClient client;
    QCOMPARE(runRequest(client, queryUrl(server.origin(), u"1")).kind, RequestOutcome::Completed);
    QCOMPARE(runRequest(client, queryUrl(server.origin(), u"2")).kind, RequestOutcome::Completed);
    QCOMPARE(server.requests().size(), 2);
    // The first request has to go without a cookie, or the second one's would prove nothing about
    // the reply in between. The attribute Path is for the client alone and must not be sent back.
    QVERIFY(!server.requests()[0].hasHeader("Cookie"));
    QCOMPARE(server.requests()[1].header("Cookie"), "session=abc123"_ba);
}

void TestClient::retriesADeadConnectionOnEveryCheck_data()
{
    QTest::addColumn<bool>("viaProxy");
    QTest::addColumn<bool>("redirected");

    QTest::newRow("straight") << false << false;
    QTest::newRow("through a proxy") << true << false;
    QTest::newRow("after a redirect") << false << true;
}

void TestClient::retriesADeadConnectionOnEveryCheck()
{
    QFETCH(bool, viaProxy);
    QFETCH(bool, redirected);
    constexpr int kChecks = 30;

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // The server closes a kept connection as the second request arrives on it, so the client meets
    // a dead connection whenever it reuses one. The handler given here answers just the first
    // request of a connection.
    closeAtSecondRequest(server, [&](const HttpRequest &request, HttpResponder &out) {
        if (redirected && !request.target.contains("&again"))
            out.send(302, "Found", {{"Location", request.target + "&again"}}, {});
        else
            out.send(200, "OK", kJson, kShipment);
    });
    TrackingHttpClient client;
    if (viaProxy)
        client.setProxySettings({u"127.0.0.1"_s, server.port(), {}, {}, {}});
    const QString service = viaProxy ? u"http://www.ornika.ru"_s : server.origin();
    // One request object for every check, as the window keeps one.
    TrackingRequest request(client);
    // Many checks in a row, because a client that coped with one dead connection could still run
    // out of retries or count them over the life of the request.
    for (int i = 0; i < kChecks; ++i) {
        const RequestOutcome outcome = runRequest(request, queryUrl(service, QString::number(i)));
        QVERIFY2(outcome.kind == RequestOutcome::Completed,
                 qPrintable(u"check %1: %2"_s.arg(i + 1).arg(outcome.message)));
    }
    // Thirty checks make 30 hops, or 60 when each is redirected once. A hop ends on a fresh
    // connection, so connections equal hops, while the one request that met the dead connection is
    // recorded besides: 31 requests, or 61.
    const int hops = redirected ? 2 * kChecks : kChecks;
    QCOMPARE(server.connectionCount(), hops);
    // Once a connection left open has died, the peer gets a fresh one for
    // each hop: one request went unanswered, not one a check.
    QCOMPARE(server.requests().size(), hops + 1);
}

void TestClient::handsEveryStatusToTheDecoder_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");

    // The body is given in the charset its header names and expected back in the same bytes: the
    // client hands it on undecoded.
    QTest::newRow("200 windows-1251") << 200 << "application/json; charset=windows-1251"_ba
                                      << "{\"status\":\"\xc2 \xef\xf3\xf2\xe8\"}"_ba;
    QTest::newRow("200 no charset") << 200 << "application/json"_ba << kShipment;
    QTest::newRow("404 with JSON") << 404 << "application/json"_ba << R"({"error":"not found"})"_ba;
    QTest::newRow("401") << 401 << "text/plain"_ba << "who?"_ba;
    QTest::newRow("500 with HTML") << 500 << "text/html"_ba << "<h1>Internal Server Error</h1>"_ba;
    // With an empty type the server sends no Content-Type at all, and the client has to report an
    // empty string rather than a default.
    QTest::newRow("503 empty") << 503 << QByteArray() << QByteArray();
    QTest::newRow("418") << 418 << "text/plain"_ba << "teapot"_ba;
}

void TestClient::handsEveryStatusToTheDecoder()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        HttpHeaders headers;
        if (!contentType.isEmpty())
            headers.append({"Content-Type", contentType});
        out.send(status, "Status", headers, body);
    });
    const RequestOutcome outcome = runRequest(m_client, queryUrl(server.origin(), u"1"));
    // A status such as 404 or 503 is no failure of the exchange. The check completes, and status,
    // type and body are passed on untouched, so that decodeReply() can still read an error object
    // out of them.
    QCOMPARE(outcome.kind, RequestOutcome::Completed);
    QCOMPARE(outcome.response.statusCode, status);
    QCOMPARE(outcome.response.contentType, contentType);
    QCOMPARE(outcome.response.body, body);
}

void TestClient::goesThroughProxyWithBasicCredentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("credentials");

    QTest::addColumn<QString>("user");

    const QByteArray challenge = "Basic realm=\"ornika\""_ba;
    // The password holds a colon itself. The first colon ends the name and the rest is password,
    // so it needs no escape.
    QTest::newRow("ASCII") << u"s3cret:x"_s << challenge << "agent:s3cret:x"_ba << u"agent"_s;
    // UTF-8, as RFC 7617 and squid's basic_ncsa_auth read them.
    QTest::newRow("Latin-1") << u"p\u00e4sswd"_s << challenge << "agent:p\xc3\xa4sswd"_ba << u"agent"_s;
    QTest::newRow("Cyrillic") << u"пароль"_s << challenge << "кассир:пароль"_ba << u"кассир"_s;
    // Byte for byte as config.ini has them: no per-cent decoding, however
    // often libcurl would do it.
    QTest::newRow("escape") << u"pa%41ss"_s << challenge << "agent:pa%41ss"_ba << u"agent"_s;
    // Decoded once this would be pa%2541ss, twice pa%41ss and three times paAss. Each differs from
    // the expected text, so the row notices any number of decodings.
    QTest::newRow("escaped escape") << u"pa%252541ss"_s << challenge << "agent:pa%252541ss"_ba << u"agent"_s;
    QTest::newRow("lone per-cent") << u"50%"_s << challenge << "agent:50%"_ba << u"agent"_s;
    QTest::newRow("plus, at, slash") << u"a+b@c/d"_s << challenge << "agent:a+b@c/d"_ba << u"agent"_s;
    // The name is treated like the password: its percent sign goes out as written, although %65
    // would decode to the letter e.
    QTest::newRow("escape in the name") << u"s3cret"_s << challenge << "ag%65nt:s3cret"_ba << u"ag%65nt"_s;
}

void TestClient::goesThroughProxyWithBasicCredentials()
{
    QFETCH(QString, password);
    QFETCH(QByteArray, challenge);
    QFETCH(QByteArray, credentials);
    QFETCH(QString, user);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    const QByteArray expected = "Basic " + credentials.toBase64();
    askForBasic(proxy, credentials, challenge);

    TrackingHttpClient client;
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), user, password, {}});
    TrackingRequest request(client);
    const RequestOutcome outcome = runRequest(request, queryUrl(u"http://www.ornika.ru", u"A1"));
    QVERIFY2(outcome.kind == RequestOutcome::Completed, qPrintable(outcome.message));
    QCOMPARE(outcome.response.body, kShipment);
    // The first check asks without credentials and answers the challenge;
    // from then on this proxy gets them with the first try: one request per
    // check in its log.
    QCOMPARE(proxy.requests().size(), 2);
    QVERIFY(!proxy.requests().first().hasHeader("Proxy-Authorization"));
    const RequestOutcome later = runRequest(request, queryUrl(u"http://www.ornika.ru", u"A2"));
    QVERIFY2(later.kind == RequestOutcome::Completed, qPrintable(later.message));
    // Three and not four: the second check costs one request, so it carried the credentials at
    // once instead of drawing another 407. The same request object is used for both checks.
    QCOMPARE(proxy.requests().size(), 3);
    // A proxy is sent the absolute URL in the request line, where a server would get the path
    // alone. That shows the check went to it as a proxy.
    QCOMPARE(proxy.requests().last().target, "http://www.ornika.ru/tracking.php?id=A2"_ba);
    QCOMPARE(proxy.requests().last().header("Proxy-Authorization"), expected);
}

void TestClient::namesCredentialsItCannotSend_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QByteArray>("userinfo"); // in the system proxy's address instead, when not empty
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("message");

    const QString http = u"http://www.ornika.ru"_s;
    // The marker %1 stands for the proxy's port, which is known when the test runs and is filled
    // in there. The messages about config.ini have no marker.
    const QString nulInVariable = u"Пароль системного прокси-сервера 127.0.0.1:%1 содержит символ NUL, который нельзя "
                                  "передать прокси-серверу."_s;
    // The literal keeps its NUL because the suffix takes the length from the array, not from the
    // first zero. Building the QString from a plain pointer would stop after the x.
    QTest::newRow("NUL in Pass") << u"agent"_s << u"x\0y"_s << QByteArray() << http
                                 << u"Pass в config.ini содержит символ NUL, который нельзя передать прокси-серверу."_s;
    QTest::newRow("tab in User") << u"a\tb"_s << u"secret"_s << QByteArray() << http
                                 << u"User в config.ini содержит управляющий символ (код 0x09), который нельзя "
                                    "передать прокси-серверу."_s;
    // Here the NUL comes into being by decoding %00 in the proxy's address, so looking at the
    // address alone would not show it. The message then names the system's proxy instead of
    // config.ini.
    QTest::newRow("NUL in the system proxy's address") << QString() << QString() << "u:x%00y"_ba << http
                                                       << nulInVariable;
    // For an https service the client asks the proxy for a tunnel with CONNECT, so the 407 answers
    // that request and not the GET. The outcome has to be the same.
    QTest::newRow("NUL in the system proxy's address, CONNECT asks")
        << QString() << QString() << "u:x%00y"_ba << u"https://www.ornika.ru"_s << nulInVariable;
}

void TestClient::namesCredentialsItCannotSend()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QByteArray, userinfo);
    QFETCH(QString, service);
    QFETCH(QString, message);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    // The proxy accepts u:x, which is what u:x%00y would become if it were cut at the NUL. A
    // client that sent the cut password would be let in, the check would complete and the test
    // would fail.
    askForBasic(proxy, "u:x", "Basic realm=\"ornika\""_ba);
    TrackingHttpClient client;
    if (userinfo.isEmpty())
        client.setProxySettings({u"127.0.0.1"_s, proxy.port(), user, password, {}});
    else
        answerWithSystemProxy(client, "http://" + userinfo + "@127.0.0.1:" + QByteArray::number(proxy.port()));
    const RequestOutcome outcome = runRequest(client, queryUrl(service, u"A1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    // arg() is called just for messages with a marker, as Qt prints a warning when there is
    // nothing to replace.
    QCOMPARE(outcome.message, message.contains(u"%1"_s) ? message.arg(proxy.port()) : message);
    // The one request is the one that drew the 407. The credentials are judged before an answer to
    // it is sent, so the proxy sees neither the whole password nor a part of it.
    QCOMPARE(proxy.requests().size(), 1);
    QVERIFY(!proxy.requests().first().hasHeader("Proxy-Authorization"));
}

void TestClient::refusesAnEscapedNulWhereLibcurlDecodesIt()
{
    // The flag says whether libcurl decodes the escape. Without decoding, %00 goes out as three
    // ordinary characters and is allowed; with it the proxy would get a NUL, so the same route is
    // refused. The function is called directly because an installed libcurl does one or the other,
    // and both answers are needed.
    const ProxyRoute route = configRoute({u"127.0.0.1"_s, 3128, u"agent"_s, u"x%00y"_s, {}});
    QVERIFY(!unsendableCredentialsMessage(route, false));
    QCOMPARE(unsendableCredentialsMessage(route, true).value_or(QString()),
             u"Pass в config.ini содержит «%00»: установленная версия libcurl передала бы вместо него "
             "прокси-серверу символ NUL, а его передать нельзя."_s);
}

void TestClient::signsInWithWhatConfigIniSays_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<ConfigEncoding>("encoding");
    QTest::addColumn<QString>("message"); // empty: it signs in

    // Ё lies apart from the rest of the alphabet in windows-1251, at 0xA8 against 0xC0 to 0xFF for
    // А to я, so the password covers both ranges of that encoding.
    for (const auto &[name, encoding] : kConfigEncodings) {
        QTest::addRow("Cyrillic, %s", name) << u"кассир"_s << u"пароль-Ёж"_s << encoding << QString();
    }
    // The Windows client sends what the profile functions cut, and the
    // proxy turns it down as a wrong name or password.
    const QString longName(2048, u'ж');
    QTest::newRow("cut User") << longName << u"secret"_s << ConfigEncoding::Utf8
                              << u"User в config.ini длиннее 2047 символов, а из файла читаются только первые 2047: "
                                 "обрезанное имя пользователя прокси-серверу не отправлено. Сократите значение User."_s;
    QTest::newRow("cut Pass") << u"agent"_s << QString(3000, u'p') << ConfigEncoding::Utf8
                              << u"Pass в config.ini длиннее 2047 символов, а из файла читаются только первые 2047: "
                                 "обрезанный пароль прокси-серверу не отправлен. Сократите значение Pass."_s;
    // With both values too long the message about User is expected. Its beginning is enough to
    // tell it from the one about Pass.
    QTest::newRow("cut both") << longName << QString(3000, u'p') << ConfigEncoding::Utf16LeBom
                              << u"User в config.ini длиннее 2047 символов"_s;
    // The longest values that are read in full. A ж takes two bytes in UTF-8, so User is 4094
    // bytes in the file and still within the limit, which counts characters; the rows above go
    // past it.
    QTest::newRow("2047 is whole") << QString(2047, u'ж') << QString(2047, u'p') << ConfigEncoding::Utf8Bom
                                   << QString();
}

void TestClient::signsInWithWhatConfigIniSays()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(ConfigEncoding, encoding);
    QFETCH(QString, message);

    if (encoding == ConfigEncoding::Windows1251 && !ansiCodePageIs1251())
        QSKIP("config.ini in windows-1251 is read in the system's ANSI code page, which is not 1251 here");
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    // The proxy expects UTF-8 whatever encoding the file was saved in, so a row succeeds when the
    // text was first read correctly and then encoded anew.
    const QByteArray credentials = (user + u':' + password).toUtf8();
    askForBasic(proxy, credentials, "Basic realm=\"ornika\""_ba);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile ini(dir.filePath(u"config.ini"_s));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // The three values are put in by one call of arg(), which replaces the markers in a single
    // pass. With one call per value, a percent sign and digit inside a name would be taken for a
    // marker.
    ini.write(configBytes(u"[Proxy]\r\nEnable=1\r\nHost=127.0.0.1\r\nPort=%1\r\nUser=%2\r\nPass=%3\r\n"_s.arg(
                              QString::number(proxy.port()), user, password),
                          encoding));
    // Closing writes the buffered text out, so the client reads a complete file in the next step.
    ini.close();

    TrackingHttpClient client;
    QVERIFY(client.applyConfigFile(ini.fileName()).enabled);
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    if (!message.isEmpty()) {
        // Fails at once, as a miswritten Host or Port does: nothing is sent.
        QCOMPARE(outcome.kind, RequestOutcome::Error);
        QVERIFY2(outcome.message.startsWith(message), qPrintable(outcome.message));
        // No request at all, not even one without credentials: the cut value is known from reading
        // the file, so the check can end before the proxy is contacted.
        QCOMPARE(proxy.requests().size(), 0);
        return;
    }
    QVERIFY2(outcome.kind == RequestOutcome::Completed, qPrintable(outcome.message));
    // Two requests: the first goes without credentials and draws the challenge, the second answers
    // it.
    QCOMPARE(proxy.requests().size(), 2);
    QVERIFY2(proxy.requests().last().header("Proxy-Authorization") == "Basic " + credentials.toBase64(),
             "the proxy got other credentials");
}

void TestClient::decodesProxyUserinfoOnce_data()
{
    QTest::addColumn<QByteArray>("userinfo");
    QTest::addColumn<QByteArray>("credentials");

    // As curl reads http_proxy (and libproxy's answers, which are the same
    // addresses): per-cent escapes decoded once.
    QTest::newRow("escaped escape") << "u:pa%2541ss"_ba << "u:pa%41ss"_ba;
    // Escaping is how a colon or an at sign gets into a password within an address. A bare at sign
    // would be taken for the end of the credentials, with the host after it.
    QTest::newRow("escaped colon and at") << "u:a%3Ab%40c"_ba << "u:a:b@c"_ba;
    QTest::newRow("Cyrillic") << "%D0%BA%D0%B0%D1%81%D1%81%D0%B8%D1%80:%D0%BF%D0%B0%D1%80%D0%BE%D0%BB%D1%8C"_ba
                              << "кассир:пароль"_ba;
    // Reading a plus as a blank belongs to form data, not to addresses, so it is kept.
    QTest::newRow("plus") << "u:a+b"_ba << "u:a+b"_ba;
}

void TestClient::decodesProxyUserinfoOnce()
{
    QFETCH(QByteArray, userinfo);
    QFETCH(QByteArray, credentials);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    askForBasic(proxy, credentials, "Basic realm=\"ornika\""_ba);
    TrackingHttpClient client;
    // The credentials travel inside the proxy's address here, as a system lookup would deliver
    // them, and not through setProxySettings(), whose values are sent as written.
    answerWithSystemProxy(client, "http://" + userinfo + "@127.0.0.1:" + QByteArray::number(proxy.port()));
    TrackingRequest request(client);
    QList<RequestOutcome> outcomes;
    for (const QString &id : {u"A1"_s, u"A2"_s})
        outcomes << runRequest(request, queryUrl(u"http://www.ornika.ru", id));
    for (const RequestOutcome &outcome : outcomes)
        QVERIFY2(outcome.kind == RequestOutcome::Completed, qPrintable(outcome.message));
    // Two checks take three requests: the first is challenged and repeated, the second sends its
    // credentials at once. It shows that they are also decoded correctly when sent unasked.
    QCOMPARE(proxy.requests().size(), 3);
}

void TestClient::keepsCredentialsFromProxiesThatDoNotAsk()
{
    // A proxy may hand Proxy-Authorization on to the service: one that does
    // not ask must never see the password.
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler(answerJson);
    TrackingHttpClient client;
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), u"clerk"_s, u"secret"_s, {}});
    // The second check covers what the client has learnt about the proxy. One that let the first
    // request through without a challenge must not be offered the password on the next one either.
    for (const QString &id : {u"A1"_s, u"A2"_s})
        QCOMPARE(runRequest(client, queryUrl(u"http://www.ornika.ru", id)).kind, RequestOutcome::Completed);
    QCOMPARE(proxy.requests().size(), 2);
    for (const HttpRequest &request : proxy.requests())
        QVERIFY(!request.hasHeader("Proxy-Authorization"));
}

void TestClient::namesSignInSchemesItCannotDo_data()
{
    QTest::addColumn<QByteArray>("challenge"); // empty: no Proxy-Authenticate at all
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("message");
    // Negotiate is tried as the logged-on user, who has no ticket here.
    const QString noTicket = u"войти от имени пользователя системы не удалось: нет билета Kerberos или прокси-сервер "
                             "его не принял. Чтобы войти без пароля, "_s + kTicketHint;
    // The name and password are no help with Negotiate, so the message has to say both why signing
    // in failed and that what config.ini holds was not used.
    QTest::newRow("Negotiate only") << "Negotiate"_ba << u"clerk"_s
                                    << u"Прокси-сервер 127.0.0.1:%1 принимает вход только по схеме Negotiate "
                                       "(Kerberos), а "_s + noTicket
                                           + u"; имя и пароль из config.ini так не передаются."_s;
    QTest::newRow("Negotiate only, no User")
        << "Negotiate"_ba << QString()
        << u"Прокси-сервер 127.0.0.1:%1 требует вход по схеме Negotiate (Kerberos), а "_s + noTicket + u'.';
    // Bearer is none of the four schemes the message lists, so there is nothing to try. The
    // refusal must name the scheme and tell the user that nothing was sent.
    QTest::newRow("an unknown scheme") << "Bearer realm=\"x\""_ba << u"clerk"_s
                                       << u"Прокси-сервер 127.0.0.1:%1 принимает вход только по схеме Bearer, а "
                                          "программа входит по Basic, Digest, NTLM и Negotiate (Kerberos); имя и "
                                          "пароль из config.ini не отправлены."_s;
    const QString bare = u"Прокси-сервер 127.0.0.1:%1 требует вход, но не назвал ни одной схемы входа (в ответе 407 "
                         "нет заголовка Proxy-Authenticate)"_s;
    QTest::newRow("no scheme, with User") << QByteArray() << u"clerk"_s
                                          << bare + u"; имя и пароль из config.ini не отправлены."_s;
    QTest::newRow("no scheme, no User") << QByteArray() << QString() << bare + u'.';
}

void TestClient::namesSignInSchemesItCannotDo()
{
    QFETCH(QByteArray, challenge);
    QFETCH(QString, user);
    QFETCH(QString, message);
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([challenge](const HttpRequest &, HttpResponder &out) {
        if (challenge.isEmpty())
            out.send(407, "Proxy Authentication Required", {}, {});
        else
            out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate", challenge}}, {});
    });
    TrackingHttpClient client;
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), user, u"secret"_s, {}});
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QCOMPARE(outcome.message, message.arg(proxy.port()));
    for (const HttpRequest &request : proxy.requests()) {
        // Wine's SSPI may answer Negotiate with NTLM; never with the password in clear.
        if (underWine())
            QVERIFY(!request.header("Proxy-Authorization").startsWith("Basic"));
        else
            QVERIFY(!request.hasHeader("Proxy-Authorization"));
    }
}

void TestClient::offersNoCredentialsWithoutUser()
{
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([](const HttpRequest &, HttpResponder &out) {
        out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"ornika\""}}, {});
    });
    TrackingHttpClient client;
    // A password without a name does not count as credentials. It must not be sent, and the
    // message has to ask for User instead of calling the password wrong.
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), QString(), u"unused-password"_s, {}});
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QCOMPARE(outcome.message, u"Прокси-сервер требует имя и пароль, а в config.ini не задан User"_s);
    for (const HttpRequest &request : proxy.requests())
        QVERIFY(!request.hasHeader("Proxy-Authorization"));
}

void TestClient::signsInAsTheLoggedOnUserWhereLibcurlCan()
{
    // Asks a real session what the linked libcurl can do. The whole mask is compared, so a scheme
    // too many fails the test just as one too few does.
    QString error;
    ExchangeEngine *engine = exchangeEngine(&error);
    QVERIFY2(engine, qPrintable(error));
    const std::unique_ptr<ExchangeSession> session = engine->openSession(error);
    QVERIFY2(session, qPrintable(error));
#ifdef Q_OS_WIN
    // libcurl with SSPI: Negotiate and NTLM as the Windows sign-in.
    QCOMPARE(session->singleSignOnSchemes(), ProxyAuth::Negotiate | ProxyAuth::Ntlm);
#else
    // GSS-API: Negotiate with the user's ticket; NTLM would need a password.
    QCOMPARE(session->singleSignOnSchemes(), ProxyAuth::Negotiate);
#endif
}

void TestClient::rejectsMiswrittenConfigProxy_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // What the message must contain; empty: the settings are fine.
    QTest::addColumn<QString>("message");
    const QString badPort = u"Неверный порт прокси-сервера в config.ini: %1."_s;
    const QString badHost = u"Неверный Host в config.ini: «%1». Укажите только имя или адрес прокси-сервера"_s;
    QTest::newRow("port 0") << u"127.0.0.1"_s << 0 << badPort.arg(0);
    // The first value past the largest port, 65535. Cut to 16 bits it would turn into 0, so it has
    // to be judged as the full int the settings carry.
    QTest::newRow("port 65536") << u"127.0.0.1"_s << 65536 << badPort.arg(65536);
    QTest::newRow("port -1") << u"127.0.0.1"_s << -1 << badPort.arg(-1);
    QTest::newRow("scheme") << u"http://127.0.0.1"_s << 3128 << badHost.arg(u"http://127.0.0.1"_s);
    // The port in Host is refused although Port is given as well: with 3128 in one and 80 in the
    // other, neither is chosen silently.
    QTest::newRow("port in Host") << u"127.0.0.1:3128"_s << 80 << badHost.arg(u"127.0.0.1:3128"_s);
    QTest::newRow("bracketed IPv6 with a port") << u"[::1]:3128"_s << 80 << badHost.arg(u"[::1]:3128"_s);
    QTest::newRow("path") << u"proxy.local/wpad.dat"_s << 80 << badHost.arg(u"proxy.local/wpad.dat"_s);
    QTest::newRow("name") << u"proxy.local"_s << 3128 << QString();
    // Colons alone do not make a port: a bare IPv6 address is accepted, and so is one in brackets.
    // The bracketed address followed by :3128 above is refused.
    QTest::newRow("IPv6") << u"::1"_s << 3128 << QString();
    QTest::newRow("bracketed IPv6") << u"[::1]"_s << 3128 << QString();
}

void TestClient::rejectsMiswrittenConfigProxy()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, message);
    TrackingHttpClient client;
    client.setProxySettings({host, port, {}, {}, {}});
    // Valid settings are checked without running a request, so proxy.local need not exist and is
    // not looked up.
    if (message.isEmpty()) {
        QCOMPARE(client.configurationError(), std::nullopt);
        return;
    }
    // Every check fails at once, before anything is sent.
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QVERIFY2(outcome.message.startsWith(message), qPrintable(outcome.message));
}

void TestClient::namesTheProxyScriptThatHangs()
{
    TrackingHttpClient client;
    client.setTransferTimeout(std::chrono::milliseconds(300));
    auto hang = std::make_shared<std::promise<void>>();
    // The guard fulfils the promise on every way out, also when a QCOMPARE returns early, so the
    // blocked lookup is let go. It is declared after the client and therefore runs before the
    // client is destroyed; the other way round, the client would go while the lookup still waits.
    const auto release = qScopeGuard([hang] { hang->set_value(); });
    // Both lookups are replaced, so nothing fetches this address. It serves as the text by which
    // the message names the script.
    client.router().setScriptLookup([](const QUrl &) { return u"http://127.0.0.1:9/wpad.dat"_s; });
    // share() makes the capture copyable, which a plain future is not, and lets a const lambda
    // wait on it.
    client.router().setSystemLookup([released = hang->get_future().share()](const QUrl &) {
        released.wait();
        return ProxyRoutes{ProxyRoute{}};
    });
    // The limit of 300 ms set above has to cover the search for a proxy too, not just the
    // transfer. Otherwise the check would hang with the lookup, before any connection is made.
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QCOMPARE(outcome.message, u"Системная настройка прокси-сервера не ответила за 0.3 с: сценарий автоматической "
                              "настройки (PAC) http://127.0.0.1:9/wpad.dat недоступен или завис. Проверка прервана."_s);
}

void TestClient::cancelEndsQuietly()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setSilent(true);
    TrackingRequest request(m_client);
    // The cancellation is put off by 100 ms, so it meets a check that waits for the silent server.
    // The outcome has to be Cancelled and not an error, since the user asked for it; the 20 s
    // bound the test should nothing arrive.
    const RequestOutcome outcome = runRequest(request, queryUrl(server.origin(), u"1"), 20'000, [&] {
        QTimer::singleShot(100, &request, &TrackingRequest::cancel);
    });
    QCOMPARE(outcome.kind, RequestOutcome::Cancelled);
    QVERIFY(!request.isRunning());
}

void TestClient::namesTheProxyWhenItFails_data()
{
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QString>("message"); // %1: the proxy's host and port
    QTest::newRow("refuses") << u"refuse"_s << u"Прокси-сервер %1 недоступен: в соединении отказано."_s;
    // It took the request: the silence may as well be the service's behind it.
    QTest::newRow("never answers")
        << u"silent"_s
        << u"Сервис www.ornika.ru не ответил через прокси-сервер %1: за 0.3 с не пришло ни одного байта ответа."_s;
    // An orderly close and a reset look different to the client, and so each gets its own
    // sentence. In both cases the proxy is blamed, as no byte of a reply came from it.
    QTest::newRow("closes") << u"close"_s << u"Прокси-сервер %1 недоступен: он закрыл соединение, не ответив."_s;
    QTest::newRow("resets") << u"reset"_s << u"Прокси-сервер %1 недоступен: соединение прервано."_s;
}

void TestClient::namesTheProxyWhenItFails()
{
    QFETCH(QString, behaviour);
    QFETCH(QString, message);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    quint16 port = proxy.port();
    // The listener is gone at the end of this block, so its port refuses connections. The client
    // is pointed there, and the proxy above gets nothing in this row.
    if (behaviour == u"refuse"_s) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        port = closed.serverPort();
    }
    proxy.setSilent(behaviour == u"silent"_s);
    proxy.setHandler([&](const HttpRequest &, HttpResponder &out) {
        if (behaviour == u"close"_s)
            out.close();
        else
            out.reset();
    });
    TrackingHttpClient client;
    client.setTransferTimeout(std::chrono::milliseconds(300));
    client.setProxySettings({u"127.0.0.1"_s, port, {}, {}, {}});
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    // Wine's sockets report a reset before any byte as an orderly close.
    if (behaviour == u"reset"_s && underWine())
        message = u"Прокси-сервер %1 недоступен: он закрыл соединение, не ответив."_s;
    QCOMPARE(outcome.message, message.arg(u"127.0.0.1:%1"_s.arg(port)));
}

void TestClient::refusesSchemesOtherThanHttp_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<bool>("viaRedirect");
    // Each scheme is tried in two places, since different code may judge them: the address a check
    // starts with, and a redirect met on the way. That makes ten rows.
    for (const char *scheme : {"file", "ftp", "gopher", "dict", "telnet"}) {
        QTest::addRow("%s as the address", scheme) << QString::fromLatin1(scheme) << false;
        QTest::addRow("%s in Location", scheme) << QString::fromLatin1(scheme) << true;
    }
}

void TestClient::refusesSchemesOtherThanHttp()
{
    QFETCH(QString, scheme);
    QFETCH(bool, viaRedirect);

    // Whatever speaks on the other end, nothing may reach it.
    QTcpServer bystander;
    QVERIFY(bystander.listen(QHostAddress::LocalHost));
    // A file address has no port. The others name the bystander's port, so an attempt to speak the
    // scheme would show up there as a connection.
    const QString elsewhere = scheme == u"file"_s ? u"file:///etc/hostname"_s
                                                  : u"%1://127.0.0.1:%2/x"_s.arg(scheme).arg(bystander.serverPort());
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        out.send(302, "Found", {{"Location", elsewhere.toUtf8()}}, {});
    });
    const QUrl address = viaRedirect ? queryUrl(server.origin(), u"1") : QUrl(elsewhere);
    const RequestOutcome outcome = runRequest(m_client, address);
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    // The two messages differ: an address given directly is told which schemes are allowed, while
    // a redirect is reported as leading somewhere it may not.
    QVERIFY2(outcome.message.contains(viaRedirect ? u"недопустимому адресу"_s : u"только по http:// и https://"_s),
             qPrintable(outcome.message));
    // With a redirect the server is asked once, to hand out the Location. With the scheme in the
    // address itself the check ends before any server is asked.
    QCOMPARE(server.requests().size(), viaRedirect ? 1 : 0);
    // A connection of our own, after the check: the listener queues
    // connections in the order they came, so ours is the first unless the
    // client came before it.
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, bystander.serverPort());
    QVERIFY(probe.waitForConnected(5'000));
    QVERIFY(bystander.waitForNewConnection(5'000));
    QTcpSocket *first = bystander.nextPendingConnection();
    QCOMPARE(first->peerPort(), probe.localPort());
}

void TestClient::configProxyOverridesProxyVariables()
{
    // A port that was just freed: a request sent to this proxy would be refused, so following
    // http_proxy cannot go unnoticed.
    QTcpServer dead;
    QVERIFY(dead.listen(QHostAddress::LocalHost));
    const QByteArray deadProxy = "http://127.0.0.1:" + QByteArray::number(dead.serverPort());
    dead.close();
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler(answerJson);

    // libcurl would follow these by itself; the proxy from config.ini wins.
    qputenv("http_proxy", deadProxy);
    // The two variables contradict config.ini in two ways, one naming another proxy and one asking
    // for none at all.
    qputenv("no_proxy", "*");
    TrackingHttpClient client;
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), {}, {}, {}});
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    // Removed before the comparisons: a failing QCOMPARE returns at once and would leave both
    // variables set for the tests that follow.
    qunsetenv("http_proxy");
    qunsetenv("no_proxy");
    QCOMPARE(outcome.kind, RequestOutcome::Completed);
    QCOMPARE(proxy.requests().size(), 1);
}

void TestClient::describesTheRoute()
{
    TrackingHttpClient client;
    const QUrl service(u"http://www.ornika.ru/tracking.php?id=1"_s);
    // no_proxy can force the direct route just where the program reads these variables, so this
    // half is left out elsewhere.
    if (kReadsProxyVariables) {
        qputenv("no_proxy", "*");
        QCOMPARE(routeDescription(client.router().knownRoutes(service)->first()),
                 u"Запросы идут напрямую, без прокси-сервера"_s);
        qunsetenv("no_proxy");
    }
    // No request is made from here on. The description comes from the settings alone, so
    // proxy.local does not have to exist.
    client.setProxySettings({u"proxy.local"_s, 3128, {}, {}, {}});
    QCOMPARE(routeDescription(client.router().knownRoutes(service)->first()),
             u"Запросы идут через прокси-сервер из config.ini: proxy.local:3128"_s);
}

void TestClient::triesAnUnreachableProxyLastForAWhile()
{
    // Listening once finds a free port. The number is kept after closing, because the first proxy
    // has to come back at the same address later in the test.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 firstPort = probe.serverPort();
    probe.close();
    LoopbackHttpServer second;
    QVERIFY(second.listen());
    second.setHandler(answerJson);

    TrackingHttpClient client;
    // The router reads this variable instead of the real clock, so time stands still until the
    // test moves it and the pause passes without waiting.
    std::chrono::steady_clock::time_point now{};
    client.router().setClock([&] { return now; });
    // A proxy script's "PROXY first; PROXY second".
    const ProxyRoutes script{*routeFromProxyUrl("127.0.0.1:" + QByteArray::number(firstPort), ProxyRoute::SystemProxy),
                             *routeFromProxyUrl("127.0.0.1:" + QByteArray::number(second.port()),
                                                ProxyRoute::SystemProxy)};
    client.router().setSystemLookup([script](const QUrl &) { return script; });
    TrackingRequest request(client);
    const QUrl service = queryUrl(u"http://www.ornika.ru", u"A1");
    // The first proxy refuses, and the same check goes on to the second. The user sees a completed
    // check, while the router notes the first as unreachable.
    QCOMPARE(runRequest(request, service).kind, RequestOutcome::Completed);
    QCOMPARE(second.requests().size(), 1);

    // The first proxy is back, but later checks go to the second while it
    // is out of favour, and to the first again once that time is over.
    LoopbackHttpServer first;
    QVERIFY(first.listen(firstPort));
    first.setHandler(answerJson);
    QCOMPARE(runRequest(request, service).kind, RequestOutcome::Completed);
    QCOMPARE(second.requests().size(), 2);
    QCOMPARE(first.requests().size(), 0);
    // Moves the clock by exactly the pause, so the boundary is covered too: at that moment the
    // first proxy is already preferred again.
    now += ProxyRouter::kUnreachablePause;
    QCOMPARE(runRequest(request, service).kind, RequestOutcome::Completed);
    QCOMPARE(first.requests().size(), 1);
}

void TestClient::endsOnceWhenTheNextProxyCannotStart()
{
    // The first proxy of the list takes the connection and never answers
    // the SOCKS greeting, so the connection is not made within the limit;
    // the hop to the second one does not start.
    QTcpServer silentSocks;
    QVERIFY(silentSocks.listen(QHostAddress::LocalHost));
    LoopbackHttpServer second;
    QVERIFY(second.listen());
    second.setHandler(answerJson);
    // Declared before the client that is given it, and so destroyed after it. It knows the second
    // proxy's port, which is why that server has to listen first.
    RefusingEngine engine(second.port());

    TrackingHttpClient client;
    client.setExchangeEngine(engine);
    client.setTransferTimeout(std::chrono::milliseconds(300));
    const ProxyRoutes script{
        *routeFromProxyUrl("socks5://127.0.0.1:" + QByteArray::number(silentSocks.serverPort()), ProxyRoute::SystemProxy),
        *routeFromProxyUrl("127.0.0.1:" + QByteArray::number(second.port()), ProxyRoute::SystemProxy)};
    client.router().setSystemLookup([script](const QUrl &) { return script; });

    // A later check on a server that never answers, with the same limit,
    // started once the first has ended: its end comes after anything the
    // first's stall timer still had armed.
    LoopbackHttpServer silent;
    QVERIFY(silent.listen());
    silent.setSilent(true);
    TrackingHttpClient sentinelClient;
    sentinelClient.setTransferTimeout(std::chrono::milliseconds(300));
    TrackingRequest sentinel(sentinelClient);
    bool sentinelEnded = false;
    // The sentinel shares neither client nor engine with the request under test, so its own end
    // depends on nothing but its silent server and its 300 ms.
    connect(&sentinel, &TrackingRequest::requestError, this, [&] { sentinelEnded = true; });

    TrackingRequest request(client);
    QStringList errors;
    int others = 0;
    // The sentinel is started on the first error alone. A second error would just be added to the
    // list, where the comparison below finds it.
    connect(&request, &TrackingRequest::requestError, this, [&](const QString &message) {
        errors << message;
        if (errors.size() == 1)
            sentinel.get(queryUrl(silent.origin(), u"1"));
    });
    connect(&request, &TrackingRequest::requestCompleted, this, [&] { ++others; });
    connect(&request, &TrackingRequest::requestCancelled, this, [&] { ++others; });
    request.get(queryUrl(u"http://www.ornika.ru", u"A1"));
    QTRY_VERIFY_WITH_TIMEOUT(sentinelEnded, 20'000);
    // The list must hold one entry, with the engine's text in the client's wording. An end
    // reported both by the failed start and by the stall timer would make it two.
    QCOMPARE(errors, QStringList{libraryFailureMessage(u"curl_multi_add_handle, код 2"_s)});
    QCOMPARE(others, 0);
    QVERIFY(!request.isRunning());
    // The second proxy was listening and would have answered, so an empty log shows that the hop
    // was stopped at the seam and not by the network.
    QCOMPARE(second.requests().size(), 0);
}

void TestClient::runsChecksSideBySide()
{
    // The first check's reply is held back until the second has been
    // answered: both must be in flight at once.
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // Keeps a copy of the responder beyond the handler's return, so that the test can answer the
    // first check when it chooses.
    std::optional<HttpResponder> held;
    server.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        if (request.target.endsWith("=first")) {
            held = out;
            return;
        }
        if (!request.target.endsWith("=second")) {
            out.send(200, "OK", kJson, kShipment);
            return;
        }
        out.send(200, "OK", {{"Set-Cookie", "seen=second"}, kJson.front()}, R"({"invoice":"second"})");
    });

    TrackingHttpClient client;
    TrackingRequest first(client), second(client);
    QStringList order;
    for (TrackingRequest *request : {&first, &second})
        connect(request, &TrackingRequest::requestCompleted, this,
                [&](const HttpResponse &r) { order << QString::fromUtf8(r.body); });
    first.get(queryUrl(server.origin(), u"first"));
    // Waits until the first check has reached the server. Started earlier, the second could arrive
    // first, and the count of requests would no longer tell which one is held.
    QTRY_COMPARE(server.requests().size(), 1);
    second.get(queryUrl(server.origin(), u"second"));
    QTRY_COMPARE(order.size(), 1);
    // The second has been answered while the first still runs, so the second was not queued behind
    // it.
    QVERIFY(first.isRunning());
    held->send(200, "OK", kJson, R"({"invoice":"first"})");
    QTRY_COMPARE(order.size(), 2);
    // The replies are collected in the order they ended, which is the reverse of the order of the
    // calls to get().
    QCOMPARE(order, QStringList({uR"({"invoice":"second"})"_s, uR"({"invoice":"first"})"_s}));

    // A cookie set by one reply goes with every check started after it.
    QCOMPARE(runRequest(client, queryUrl(server.origin(), u"third")).kind, RequestOutcome::Completed);
    QCOMPARE(server.requests().last().header("Cookie"), "seen=second"_ba);
}

void TestClient::tellsTheProxysOwnReplyFromTheService_data()
{
    QTest::addColumn<ReplyMarks>("marks");
    QTest::addColumn<bool>("proxys");

    // The marks stand in this order: the reply's status, the status of the answer to CONNECT,
    // whether a tunnel was asked for, whether X-Squid-Error was there, and the text of
    // Proxy-Status.
    QTest::newRow("plain 500") << ReplyMarks{500, 0, false, false, {}} << false;
    QTest::newRow("502 without marks") << ReplyMarks{502, 0, false, false, {}} << false;
    QTest::newRow("X-Squid-Error") << ReplyMarks{503, 0, false, true, {}} << true;
    // 407 is by definition a proxy's answer, so it needs no further mark. A 502 as in the row
    // above may as well come from the service.
    QTest::newRow("407") << ReplyMarks{407, 0, false, false, {}} << true;
    QTest::newRow("refused CONNECT") << ReplyMarks{0, 403, true, false, {}} << true;
    QTest::newRow("Proxy-Status with an error")
        << ReplyMarks{504, 0, false, false, R"(cache.example; error=connection_timeout; details="a;error=b")"} << true;
    // The error= stands inside a quoted string and is not a parameter, while received-status says
    // that the proxy passed on what it got. Searching the text for error= would decide this row
    // wrongly.
    QTest::newRow("Proxy-Status, the service's status passed on")
        << ReplyMarks{500, 0, false, false, R"(cache.example; received-status=500, "a;error=" ; x=1)"} << false;
    // Each proxy on the way adds an entry, separated by commas. An error in one of them is enough,
    // and the name of the parameter is compared without regard to case.
    QTest::newRow("Proxy-Status of an inner proxy with an error")
        << ReplyMarks{502, 0, false, false, "inner; ERROR=dns_timeout, outer; received-status=502"} << true;
    // With CONNECT answered by 200 the tunnel stands, and the proxy cannot write into what passes
    // through it. The header therefore came from beyond the proxy.
    QTest::newRow("X-Squid-Error inside the tunnel") << ReplyMarks{500, 200, true, true, {}} << false;
    QTest::newRow("X-Squid-Error on a success") << ReplyMarks{200, 0, false, true, {}} << false;
}

void TestClient::tellsTheProxysOwnReplyFromTheService()
{
    QFETCH(ReplyMarks, marks);
    QFETCH(bool, proxys);
    QCOMPARE(madeByProxy(marks), proxys);
}

void TestClient::wordsLibraryFailuresInRussian_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("throughProxy");
    QTest::addColumn<QString>("message");

    // Rows hold the code as an int, which the test turns back into a TransferError. The
    // parameter's type still keeps a wrong value from being passed here.
    const auto row = [](const char *name, TransferError code, bool proxy, const QString &message) {
        QTest::newRow(name) << int(code) << proxy << message;
    };
    row("TLS", TransferError::TlsConnect, false,
        u"Не удалось установить защищённое соединение с www.ornika.ru: сервер и программа не договорились о шифровании (TLS)."_s);
    row("certificate", TransferError::PeerVerification, false,
        u"Сертификат сервера www.ornika.ru не прошёл проверку: он выдан не доверенным центром сертификации, просрочен или выдан на другое имя."_s);
    row("sign-in at the proxy", TransferError::SignIn, true,
        u"Не удалось войти на прокси-сервер 127.0.0.1:3128: система не смогла подготовить вход, ничего не отправлено."_s);
    row("sign-in at the service", TransferError::SignIn, false,
        u"Не удалось войти на сервис www.ornika.ru: система не смогла подготовить вход, ничего не отправлено."_s);
    row("bad framing", TransferError::Broken, false,
        u"Ответ сервиса повреждён: он разбит на части не по правилам HTTP."_s);
    row("bad compression", TransferError::BadEncoding, false,
        u"Ответ сервиса повреждён: его сжатые данные не распаковываются."_s);
    // The number comes from libraryCode, which the test sets to 99. This fallback is the one row
    // whose message shows it, since there is nothing more exact to say.
    row("anything else", TransferError::Other, false,
        u"Обмен с сервисом www.ornika.ru не удался: сбой сетевой библиотеки (libcurl, код 99)."_s);
}

// libcurl's and the system's own texts are English: the user reads one
// Russian sentence naming the party instead, never that text.
void TestClient::wordsLibraryFailuresInRussian()
{
    QFETCH(int, code);
    QFETCH(bool, throughProxy);
    QFETCH(QString, message);

    TransferFailure f;
    f.code = TransferError(code);
    // Bad framing and bad compression can be found just in a reply that has begun, so the flag is
    // set to match; the other rows fail before any reply.
    f.replyStarted = f.code == TransferError::Broken || f.code == TransferError::BadEncoding;
    f.service = u"www.ornika.ru"_s;
    f.detail = u"schannel: SEC_E_INTERNAL_ERROR (0x80090304) - An authentication function returned an error"_s;
    f.libraryCode = 99;
    // A default ProxyRoute is the direct way. With the proxy's route the sentence has to name the
    // proxy as the party that failed, as in the row about signing in.
    const ProxyRoute route = throughProxy ? *routeFromProxyUrl("127.0.0.1:3128", ProxyRoute::ConfigProxy) : ProxyRoute{};
    QCOMPARE(transferFailureMessage(f, route), message);
    // The same failure is also worded for a list of tried routes. That shorter text must not let
    // the library's English through either.
    QVERIFY(!routeAttemptReason(f, route).contains(u"schannel"_s));
}

void TestClient::blamesTheProxyForItsTls_data()
{
    QTest::addColumn<QByteArray>("proxy");
    QTest::addColumn<int>("code");
    QTest::addColumn<long>("connectCode");
    QTest::addColumn<QString>("message");

    const QString proxyCertificate
        = u"Сертификат прокси-сервера 127.0.0.1:3129 не прошёл проверку: он выдан не доверенным центром "
          "сертификации, просрочен или выдан на другое имя. Центры сертификации для прокси-сервера берутся из "
          "системного хранилища или из файла PEM, названного в переменной окружения ORNIKA_PROXY_CA."_s;
    const QString serviceCertificate
        = u"Сертификат сервера www.ornika.ru не прошёл проверку: он выдан не доверенным центром сертификации, "
          "просрочен или выдан на другое имя."_s;
    QTest::newRow("https:// proxy's certificate")
        << "https://127.0.0.1:3129"_ba << int(TransferError::PeerVerification) << 0L << proxyCertificate;
    QTest::newRow("https:// proxy's handshake")
        << "https://127.0.0.1:3129"_ba << int(TransferError::TlsConnect) << 0L
        << u"Не удалось установить защищённое соединение с прокси-сервером 127.0.0.1:3129: он и программа не "
           "договорились о шифровании (TLS). Быть может, он работает без TLS и его адрес пишется с http://."_s;
    QTest::newRow("the proxy's authorities unreadable")
        << "https://127.0.0.1:3129"_ba << int(TransferError::CaFile) << 0L
        << u"Не удалось проверить сертификат прокси-сервера 127.0.0.1:3129: файл центров сертификации, названный "
           "в переменной окружения ORNIKA_PROXY_CA, не читается или в нём нет сертификатов PEM."_s;
    // Inside a tunnel that stands, TLS is the service's.
    QTest::newRow("the service's certificate, tunnel through an https:// proxy")
        << "https://127.0.0.1:3129"_ba << int(TransferError::PeerVerification) << 200L << serviceCertificate;
    QTest::newRow("the service's certificate, http:// proxy")
        << "http://127.0.0.1:3129"_ba << int(TransferError::PeerVerification) << 0L << serviceCertificate;
}

void TestClient::blamesTheProxyForItsTls()
{
    QFETCH(QByteArray, proxy);
    QFETCH(int, code);
    QFETCH(long, connectCode);
    QFETCH(QString, message);

    TransferFailure f;
    f.code = TransferError(code);
    f.connectCode = connectCode;
    f.service = u"www.ornika.ru"_s;
    f.detail = u"SSL certificate problem: self-signed certificate"_s;
    const ProxyRoute route = *routeFromProxyUrl(proxy, ProxyRoute::SystemProxy);
    QCOMPARE(transferFailureMessage(f, route), message);
    QVERIFY(!routeAttemptReason(f, route).contains(u"SSL"_s));
}

void TestClient::namesAProxyItCannotUse_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("tlsToProxies"); // libcurl speaks TLS to proxies
    QTest::addColumn<QString>("message");   // empty: none, the proxy is tried

    QTest::newRow("ftp://") << "http_proxy"_ba << "ftp://127.0.0.1:21"_ba << true
                            << u"Прокси-сервер ftp://127.0.0.1:21 из переменной окружения http_proxy не подходит: схема "
                               "ftp:// для прокси-сервера не поддерживается (поддерживаются http://, https://, "
                               "socks4://, socks4a://, socks5:// и socks5h://)."_s;
    QTest::newRow("https:// where libcurl cannot")
        << "all_proxy"_ba << "https://127.0.0.1:3129"_ba << false
        << u"Прокси-сервер 127.0.0.1:3129 работает по HTTPS (https://), а сетевая библиотека программы (libcurl) не "
           "умеет соединяться с прокси-серверами по HTTPS. Проверка не выполнена."_s;
    QTest::newRow("https://") << "http_proxy"_ba << "https://127.0.0.1:3129"_ba << true << QString();
    // SOCKS needs no TLS towards the proxy, so the flag being false must not matter here.
    QTest::newRow("socks5h://") << "http_proxy"_ba << "socks5h://127.0.0.1:1080"_ba << false << QString();
}

void TestClient::namesAProxyItCannotUse()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, tlsToProxies);
    QFETCH(QString, message);

    // A function replaces the environment and knows a single variable, so the process's own
    // variables are neither read nor changed.
    const auto routes = routesFromVariables(QUrl(u"http://www.ornika.ru/tracking.php?id=1"_s),
                                            [&](const char *name) { return name == variable ? value : QByteArray(); });
    QVERIFY(routes && routes->size() == 1);
    // No message and an empty text compare as equal here, so a row with an empty message means
    // that the proxy is usable.
    QCOMPARE(unusableProxyMessage(routes->first(), tlsToProxies).value_or(QString()), message);
}

void TestClient::namesTheWayAReplyCame_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<HttpHeaders>("headers");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // %1: the proxy's host and port

    const HttpHeaders html{{"Content-Type", "text/html"}};
    QTest::newRow("squid's error page")
        << 502 << "Bad Gateway"_ba << HttpHeaders{{"X-Squid-Error", "ERR_CONNECT_FAIL 111"}, html.front()}
        << "<html>The requested URL could not be retrieved</html>"_ba
        << u"Ответил прокси-сервер %1, а не сервис: «502 Bad Gateway». Запрос до сервиса не дошёл или сервис за ним "
           "недоступен."_s;
    QTest::newRow("Proxy-Status naming an error")
        << 504 << "Gateway Timeout"_ba << HttpHeaders{{"Proxy-Status", "edge; error=connection_timeout"}, html.front()}
        << "<html>timeout</html>"_ba
        << u"Ответил прокси-сервер %1, а не сервис: «504 Gateway Timeout». Запрос до сервиса не дошёл или сервис за "
           "ним недоступен."_s;
    // The reply carries no mark of a proxy, so it counts as the service's own. The proxy is then
    // named as the way it came, not as the one who answered.
    QTest::newRow("the service's HTML 500")
        << 500 << "Internal Server Error"_ba << html << "<html>База данных недоступна</html>"_ba
        << u"Ответ сервиса не является объектом JSON (код ответа HTTP: 500), через прокси-сервер %1."_s;
    QTest::newRow("an empty 502") << 502 << "Bad Gateway"_ba << HttpHeaders{} << QByteArray()
                                  << u"Сервис ответил без данных: ответ пуст (код ответа HTTP: 502), через "
                                     "прокси-сервер %1."_s;
    QTest::newRow("the service's JSON 404")
        << 404 << "Not Found"_ba << kJson << R"({"error":"нет"})"_ba
        << u"Сервис не вернул данных об отправлении (код ответа HTTP: 404), через прокси-сервер %1."_s;
}

void TestClient::namesTheWayAReplyCame()
{
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(HttpHeaders, headers);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([&](const HttpRequest &, HttpResponder &out) { out.send(status, reason, headers, body); });
    TrackingHttpClient client;
    client.setProxySettings({u"127.0.0.1"_s, proxy.port(), {}, {}, {}});
    const RequestOutcome outcome = runRequest(client, queryUrl(u"http://www.ornika.ru", u"A1"));
    QString seen = outcome.message;
    // A reply made by the proxy ends the check as an error that already has its message. One from
    // the service completes, and its message comes from the exception decodeReply() throws. Both
    // are gathered in seen, which is what the user would read.
    if (outcome.kind == RequestOutcome::Completed) {
        QCOMPARE(outcome.response.statusCode, status);
        try {
            decodeReply(outcome.response);
        } catch (const TrackingError &e) {
            seen = e.message();
        }
    }
    QCOMPARE(seen, message.arg(u"127.0.0.1:%1"_s.arg(proxy.port())));
}

void TestClient::namesAStallInMidBody()
{
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([](const HttpRequest &, HttpResponder &out) {
        // Sends 11 of the 100 bytes announced and then leaves the connection open. The count comes
        // back in the message, which tells a reply that stalled from one that did not begin.
        out.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"invoice\":"_ba);
    });
    TrackingHttpClient client;
    client.setTransferTimeout(std::chrono::milliseconds(300));
    const RequestOutcome outcome = runRequest(client, queryUrl(server.origin(), u"1"));
    QCOMPARE(outcome.kind, RequestOutcome::Error);
    QCOMPARE(outcome.message, u"Сервис 127.0.0.1:%1 перестал отвечать: за 0.3 с не пришло продолжение ответа "
                              "(получено 11 байт)."_s.arg(server.port()));
}

namespace {

// CRC-32 as gzip wants it, computed bit by bit with the low bit first. The term 0u - (crc & 1u) is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch. Empty input gives 0.
quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xffffffffu;
    for (const char c : data) {
        // Without the cast a byte from 0x80 up could be sign-extended where char is signed, and
        // would change the upper 24 bits as well.
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// RFC 1950 (HTTP's "deflate") and RFC 1952 (gzip) around the same raw stream.
QByteArray zlibStream(const QByteArray &data)
{
    return qCompress(data, 9).mid(4); // qCompress puts the length first
}

QByteArray gzipStream(const QByteArray &data)
{
    const QByteArray zlib = zlibStream(data);
    // The length is given because the header contains zero bytes; taken as a C string it would end
    // at the first of them.
    QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // The zlib format puts two bytes before the raw stream and a four-byte checksum after it.
    // Dropping all six leaves what gzip wraps in its own header and trailer.
    out += zlib.mid(2, zlib.size() - 6);
    // The trailer holds the checksum and the length of the unpacked data, each with its low byte
    // first: 0x01020304 is written as 04 03 02 01. The length is kept modulo 2 to the 32nd.
    for (quint32 word : {crc32(data), static_cast<quint32>(data.size())}) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((word >> (8 * i)) & 0xff);
    }
    return out;
}

} // namespace

void TestClient::readsCompressedBodies_data()
{
    QTest::addColumn<QByteArray>("encoding");
    QTest::addColumn<QByteArray>("plain");

    QTest::newRow("gzip") << "gzip"_ba << kShipment;
    QTest::newRow("deflate") << "deflate"_ba << kShipment;
    // A few kilobytes that unpack beyond the cap.
    QTest::newRow("gzip bomb") << "gzip"_ba << QByteArray(TrackingHttpClient::kMaxBodySize + 1, ' ');
}

void TestClient::readsCompressedBodies()
{
    QFETCH(QByteArray, encoding);
    QFETCH(QByteArray, plain);

    // In HTTP, deflate means the zlib format with its header and checksum, so that stream goes out
    // as it is.
    const QByteArray packed = encoding == "gzip" ? gzipStream(plain) : zlibStream(plain);
    LoopbackHttpServer server;
    QVERIFY(server.listen());
    server.setHandler([&](const HttpRequest &, HttpResponder &out) {
        out.send(200, "OK", {kJson.front(), {"Content-Encoding", encoding}}, packed);
    });
    const RequestOutcome outcome = runRequest(m_client, queryUrl(server.origin(), u"1"));
    if (plain.size() > TrackingHttpClient::kMaxBodySize) {
        // Shows that the row tests what it should. Deflate packs blanks at about 1000 to 1, so
        // some 16 MiB shrink to far less than 64 KiB, and a cap on the received bytes would not
        // notice them.
        QVERIFY(packed.size() < 64 * 1024);
        QCOMPARE(outcome.kind, RequestOutcome::Error);
        QCOMPARE(outcome.message, u"Ответ сервиса слишком велик (больше 16 МиБ); проверка прервана."_s);
        return;
    }
    QCOMPARE(outcome.kind, RequestOutcome::Completed);
    QCOMPARE(outcome.response.body, plain);
}

void TestClient::survivesWhatSlotsDo_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("failing");

    // Five deeds, each done from the slot for a completed check and from the one for a failed
    // check, make ten rows. The two signals may be emitted from different places.
    for (const char *action : {"delete itself", "cancel a sibling", "delete a sibling", "start again",
                               "destroy the client"}) {
        QTest::addRow("%s on finished", action) << QString::fromLatin1(action) << false;
        QTest::addRow("%s on failed", action) << QString::fromLatin1(action) << true;
    }
}

// Run under AddressSanitizer, these rows show a slot's deeds never touch
// freed memory nor leave a handle behind.
void TestClient::survivesWhatSlotsDo()
{
    QFETCH(QString, action);
    QFETCH(bool, failing);

    LoopbackHttpServer server;
    QVERIFY(server.listen());
    // A target ending in =held gets no reply, so the sibling stays under way until the test's
    // action or the clean-up ends it.
    server.setHandler([](const HttpRequest &request, HttpResponder &out) {
        if (!request.target.endsWith("=held"))
            out.send(200, "OK", kJson, kShipment);
    });
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(u"http://127.0.0.1:%1/tracking.php?id=1"_s.arg(closed.serverPort()));
    closed.close();
    const QUrl answered = queryUrl(server.origin(), u"1");

    // A plain pointer, because one action deletes the client from within a slot. std::exchange()
    // leaves null behind there, and the delete at the end then does nothing.
    auto *client = new TrackingHttpClient;
    // A QPointer turns null when its request is deleted. The checks below rely on that, and so
    // does the clean-up, which would otherwise delete the same object twice.
    QPointer<TrackingRequest> first = new TrackingRequest(*client);
    QPointer<TrackingRequest> sibling = new TrackingRequest(*client);
    int firstEnded = 0;
    QStringList siblingErrors;
    bool siblingCancelled = false;
    const auto onEnd = [&] {
        // Starting again makes the first request end a second time. The action must not be
        // repeated then, or the request would go on restarting itself.
        if (++firstEnded > 1)
            return;
        if (action == u"delete itself")
            delete first.data();
        else if (action == u"cancel a sibling")
            sibling->cancel();
        else if (action == u"delete a sibling")
            delete sibling.data();
        else if (action == u"start again")
            first->get(answered);
        else
            delete std::exchange(client, nullptr);
    };
    connect(first, &TrackingRequest::requestCompleted, this, onEnd);
    connect(first, &TrackingRequest::requestError, this, onEnd);
    connect(sibling, &TrackingRequest::requestError, this, [&](const QString &m) { siblingErrors << m; });
    connect(sibling, &TrackingRequest::requestCancelled, this, [&] { siblingCancelled = true; });

    sibling->get(queryUrl(server.origin(), u"held"));
    // The sibling's request has arrived before the first starts, so it is truly in flight when the
    // slot acts on it.
    QTRY_COMPARE(server.requests().size(), 1);
    first->get(failing ? refused : answered);
    QTRY_VERIFY(firstEnded > 0);
    // Leaves the event loop time for a late signal or a deferred deletion, so that trouble shows
    // up before the state is checked.
    QTest::qWait(50);

    if (action == u"delete itself") {
        QVERIFY(first.isNull());
    } else if (action == u"cancel a sibling") {
        QVERIFY(siblingCancelled);
        QVERIFY(!sibling->isRunning());
    } else if (action == u"delete a sibling") {
        QVERIFY(sibling.isNull());
    } else if (action == u"start again") {
        QTRY_COMPARE(firstEnded, 2);
        QVERIFY(!first->isRunning());
    } else {
        // Requests left behind end, and refuse to start again.
        QTRY_COMPARE(siblingErrors, QStringList{u"Проверка прервана: соединения программы закрыты."_s});
        QVERIFY(!sibling->isRunning());
        // The first request still exists although its client is gone. It has to end with an error
        // at once instead of reaching for the client.
        const RequestOutcome again = runRequest(*first, answered);
        QCOMPARE(again.kind, RequestOutcome::Error);
        QCOMPARE(again.message, u"Проверка прервана: соединения программы закрыты."_s);
    }
    // The requests go before the client, the order in which they depend on it. What an action has
    // deleted already is null by now, and deleting null does nothing.
    delete first.data();
    delete sibling.data();
    delete client;
}

// Two hops the exchange has both finished before this thread hears of the
// first: the first's Done destroys the transfers and the session, as a
// client going does, and the second's news, already on its way in the same
// delivery, must touch nothing of them. Under AddressSanitizer this shows it.
void TestClient::survivesTheSessionGoingWhileTwoHopsEnd()
{
    // A server on a thread of its own, so that it answers while this one is held.
    std::promise<quint16> listening;
    // Promises and futures carry the steps between the two threads: the port once the server
    // listens, the leave to answer, and the news that the client has closed both connections.
    auto port = listening.get_future();
    std::atomic<int> asked = 0;
    std::promise<void> answer;
    auto answerNow = answer.get_future();
    std::promise<void> closedByClient;
    auto closed = closedByClient.get_future();
    // The listener and its sockets are made, used and destroyed on this one thread, as Qt demands.
    // It has no event loop, so it works with blocking calls, each with a limit of 20 s.
    std::thread server([&] {
        QTcpServer onThread;
        // A value is set in either case, since the test waits for it without a limit; port 0
        // stands for a listener that could not start.
        listening.set_value(onThread.listen(QHostAddress::LocalHost) ? onThread.serverPort() : 0);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        while (sockets.size() < 2 && onThread.waitForNewConnection(20'000)) {
            QTcpSocket *socket = sockets.emplace_back(onThread.nextPendingConnection()).get();
            QByteArray request;
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(20'000))
                request += socket->readAll();
            ++asked;
        }
        // Holds both replies back until the test says so. Should that not happen in time, the
        // thread ends by itself and can still be joined.
        if (answerNow.wait_for(20s) != std::future_status::ready)
            return;
        const QByteArray reply = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: "
            + QByteArray::number(kShipment.size()) + "\r\n\r\n" + kShipment;
        for (auto &socket : sockets) {
            socket->write(reply);
            socket->flush();
        }
        // libcurl closes each connection as it finishes its hop.
        for (auto &socket : sockets) {
            // Reading goes on until the other side closes; the wait then returns false and the
            // state is no longer connected. That close is the sign that libcurl has finished the
            // hop.
            while (socket->state() == QAbstractSocket::ConnectedState && socket->waitForReadyRead(20'000)) {
            }
        }
        closedByClient.set_value();
    });
    // On an early return this releases the server thread and joins it, because destroying a thread
    // that has not been joined ends the program. The guard is dismissed before the test does both
    // itself, since a promise takes its value just once.
    auto joined = qScopeGuard([&] {
        answer.set_value();
        server.join();
    });
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port.get());
    // Takes the third hop's connection and request, in the kernel.
    QTcpServer bystander;
    QVERIFY(bystander.listen(QHostAddress::LocalHost));

    QString error;
    ExchangeEngine *engine = exchangeEngine(&error);
    QVERIFY2(engine, qPrintable(error));
    std::unique_ptr<ExchangeSession> session = engine->openSession(error);
    QVERIFY2(session, qPrintable(error));
    std::vector<std::unique_ptr<ExchangeTransfer>> transfers;
    QList<int> done;
    for (int i = 0; i < 3; ++i) {
        // A callback destroys the transfers, its own among them, and then the session. Its index
        // is noted first, so a second call would leave its mark in done.
        transfers.push_back(session->newTransfer([&, i](ExchangeResult) {
            done << i;
            transfers.clear();
            session.reset();
        }));
    }
    const auto hop = [](const QByteArray &origin) {
        ExchangeHop h;
        h.url = origin + "/tracking.php?id=1";
        h.maxBodySize = 1 << 20;
        return h;
    };
    // The second once the first is in, so that each has a connection.
    QVERIFY(!transfers[0]->start(hop(origin)));
    QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 1, 20'000);
    QVERIFY(!transfers[1]->start(hop(origin)));
    QTRY_COMPARE_WITH_TIMEOUT(asked.load(), 2, 20'000);

    // This thread hears nothing until the event loop turns again. Both
    // replies are read once libcurl has closed both connections; the news
    // of a hop started after that comes later than theirs, so once the
    // third hop is seen under way both ends wait in one delivery.
    joined.dismiss();
    answer.set_value();
    QCOMPARE(closed.wait_for(20s), std::future_status::ready);
    server.join();
    QVERIFY(!transfers[2]->start(hop("http://127.0.0.1:" + QByteArray::number(bystander.serverPort()))));
    QDeadlineTimer deadline(20s);
    // Spins without turning the event loop: a turn would deliver the first ends too early, one by
    // one perhaps, and the case of two in one delivery would be lost.
    while (!transfers[2]->progress().requestSent && !deadline.hasExpired())
        std::this_thread::yield();
    QVERIFY(transfers[2]->progress().requestSent);

    QTRY_VERIFY(!done.isEmpty());
    // One entry means that the second end, whose transfer was destroyed by the first, called
    // nothing. Either of the first two hops may be the one noted, but not the third, whose server
    // does not answer.
    QCOMPARE(done.size(), 1);
    QVERIFY(done.first() != 2);
    QVERIFY(!session);
}

#ifdef Q_OS_LINUX
// A multi handle that fails (here its poll(), which Linux refuses while the
// process may hold fewer descriptors than it watches) ends every hop on it
// with libcurl's failure, and the session takes hops again once it can.
void TestClient::endsEveryHopWhenLibcurlCannotWait()
{
    QTcpServer silent; // takes the connections in the kernel and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    LoopbackHttpServer answering;
    QVERIFY(answering.listen());
    answering.setHandler(answerJson);
    const auto hop = [](const QString &origin) {
        ExchangeHop h;
        h.url = origin.toUtf8() + "/tracking.php?id=1";
        h.maxBodySize = 1 << 20;
        return h;
    };
    const QString silentOrigin = u"http://127.0.0.1:%1"_s.arg(silent.serverPort());

    QString error;
    ExchangeEngine *engine = exchangeEngine(&error);
    QVERIFY2(engine, qPrintable(error));
    std::unique_ptr<ExchangeSession> session = engine->openSession(error);
    QVERIFY2(session, qPrintable(error));
    std::optional<ExchangeResult> waiting, woken, later;
    auto waits = session->newTransfer([&](ExchangeResult r) { waiting = std::move(r); });
    auto wakes = session->newTransfer([&](ExchangeResult r) { woken = std::move(r); });
    auto next = session->newTransfer([&](ExchangeResult r) { later = std::move(r); });
    QVERIFY(!waits->start(hop(silentOrigin)));
    QDeadlineTimer deadline(20s);
    // The hop has to be waiting for its reply before the limit goes down. Its socket is open by
    // then, so the waiting is what fails and not the connecting.
    while (!waits->progress().requestSent && !deadline.hasExpired())
        std::this_thread::yield();
    QVERIFY(waits->progress().requestSent);

    // While the limit is down this thread posts and delivers events but
    // polls nothing, so its own event loop is not refused as well.
    rlimit files{};
    QCOMPARE(getrlimit(RLIMIT_NOFILE, &files), 0);
    const rlimit kept = files;
    // Just the soft limit is lowered. Descriptors already open stay usable, and the process may
    // raise the limit again without special rights because the hard one is untouched.
    files.rlim_cur = 1;
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &files), 0);
    auto restored = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &kept); });
    // The hop that wakes the session's thread cannot open its socket.
    QVERIFY(!wakes->start(hop(silentOrigin)));
    // Delivers the results posted by the session's thread without a turn of the event loop, which
    // would have to poll under the lowered limit.
    while (!(waiting && woken) && !deadline.hasExpired()) {
        QCoreApplication::sendPostedEvents();
        std::this_thread::yield();
    }
    // The guard served the early returns. From here the limit is restored by hand so that the call
    // can be checked, and it has to be back before QTRY turns the event loop and the next hop
    // opens a socket.
    restored.dismiss();
    QCOMPARE(setrlimit(RLIMIT_NOFILE, &kept), 0);
    // Both hops must have ended, but the failure is compared for the waiting one alone: the other
    // may have failed earlier, at its socket.
    QVERIFY(waiting && woken);
    QCOMPARE(waiting->kind, ExchangeResult::LibraryFailure);
    QCOMPARE(waiting->libraryError, u"curl_multi_poll, код 12"_s); // CURLM_UNRECOVERABLE_POLL

    // A third transfer on the same session, made before the failure. Its reply shows that the
    // session recovered and did not have to be opened anew.
    QVERIFY(!next->start(hop(answering.origin())));
    QTRY_VERIFY_WITH_TIMEOUT(later.has_value(), 20'000);
    QCOMPARE(later->kind, ExchangeResult::Replied);
    QCOMPARE(later->reply.status, 200);
}
#endif

// No window is needed, so the tests run without a display; the macro still makes the
// QCoreApplication that the event loop depends on. The moc file is included because the class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
