#include "CheckRunner.h"
#include "MisbehavingService.h"
#include "ProxyEnvironment.h"
#include "TrackingError.h"
#include "TrackingReply.h"
#include "UnderWine.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(Misbehaviour)

// Each way a service or proxy can misbehave ends the check with one clear
// message (or, where the reply is still sound, the right values), within
// the time-outs, and leaves the client fit for the next check.
class TestHostile final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void endsEveryMisbehaviour_data();
    void endsEveryMisbehaviour();

private:
    std::unique_ptr<MisbehavingService> m_service;
    TrackingHttpClient m_client;
};

void TestHostile::initTestCase()
{
    scrubProxyEnvironment();
    m_service = std::make_unique<MisbehavingService>(QStringLiteral(ORNIKA_TEST_SUPPORT_DIR));
    m_service->tune(m_client);
}

void TestHostile::endsEveryMisbehaviour_data()
{
    QTest::addColumn<Misbehaviour>("misbehaviour");
    // <service> and <refused> stand for the fixture's ports, which exist only
    // once initTestCase has run (-datatags lists the rows without it).
    QTest::addColumn<QString>("message");   // the failure, word for word
    QTest::addColumn<bool>("whole");        // or, when false, a part it must contain
    QTest::addColumn<QStringList>("values"); // or, when no failure is expected, these

    const auto fails = [](Misbehaviour m, const QString &message) {
        QTest::newRow(misbehaviourName(m)) << m << message << true << QStringList();
    };
    const auto failsNaming = [](Misbehaviour m, const QString &part) {
        QTest::newRow(misbehaviourName(m)) << m << part << false << QStringList();
    };
    const auto shows = [](Misbehaviour m, const QStringList &values) {
        QTest::newRow(misbehaviourName(m)) << m << QString() << false << values;
    };
    const QString tooLarge = u"Ответ сервиса слишком велик (больше 16 МиБ); проверка прервана."_s;
    shows(Misbehaviour::Good, {u"G-1"_s, u"01.02.2016 10:00"_s, u"X"_s, u"Y"_s, u"ok"_s});
    // 12 bytes: the start of the body before the connection ends.
    fails(Misbehaviour::ShortBody, u"Ответ сервиса оборван: получено 12 из 400 байт."_s);
    fails(Misbehaviour::ResetMidBody, u"Ответ сервиса оборван: получено 12 из 400 байт."_s);
    fails(Misbehaviour::NotHttp,
          u"Сервис 127.0.0.1:<service> ответил не по протоколу HTTP."_s);
    // 1.5 s: the transfer time-out MisbehavingService::tune sets.
    fails(Misbehaviour::Silent, u"Сервис не отвечает: за 1.5 с не пришло ни одного байта ответа."_s);
    failsNaming(Misbehaviour::Trickle, u"Сервис отвечает слишком медленно"_s);
    fails(Misbehaviour::EndlessBody, tooLarge);
    fails(Misbehaviour::OversizedBody, tooLarge);
    fails(Misbehaviour::RedirectLoop, u"Maximum number of redirections (5) exceeded"_s);
    fails(Misbehaviour::RedirectToRefusedPort,
          u"Не удалось соединиться с сервисом 127.0.0.1:<refused>: в соединении отказано."_s);
    failsNaming(Misbehaviour::HttpsToHttp, u"на незащищённый (http)"_s);
    failsNaming(Misbehaviour::MalformedChunked, u"Ответ сервиса повреждён"_s);
    shows(Misbehaviour::InvalidUtf8, {u"a\uFFFDb"_s, {}, {}, {}, u"\uFFFD"_s});
    fails(Misbehaviour::UnknownCharset, u"Сервис ответил в неизвестной кодировке «x-martian»."_s);
    shows(Misbehaviour::DeepNesting, {u"D"_s, {}, {}, {}, u"ok"_s});
    shows(Misbehaviour::LargeReply, {u"L"_s, {}, {}, {}, u"ok"_s});
    failsNaming(Misbehaviour::ProxyWrongCredentials, u"Прокси-сервер отклонил имя или пароль из config.ini"_s);
    failsNaming(Misbehaviour::ProxyCloses, u"Прокси-сервер 127.0.0.1:"_s);
}

void TestHostile::endsEveryMisbehaviour()
{
    QFETCH(Misbehaviour, misbehaviour);
    QFETCH(QString, message);
    QFETCH(bool, whole);
    QFETCH(QStringList, values);
    message.replace(u"<service>"_s, QString::number(m_service->servicePort()))
        .replace(u"<refused>"_s, QString::number(m_service->refusedPort()));
    if (misbehaviour == Misbehaviour::HttpsToHttp && !m_service->tlsAvailable())
        QSKIP("no TLS backend");
    if (misbehaviour == Misbehaviour::HttpsToHttp && underWine())
        QSKIP("Wine's Schannel (GnuTLS) fails this fixture's handshake");

    // Only the trickle is ended by the check's deadline; the rest end on
    // their own, and a 16 MiB body under Wine on a loaded machine may take
    // longer than that short deadline.
    m_client.setCheckDeadline(misbehaviour == Misbehaviour::Trickle ? 4s : 15s);
    TrackingRequest request(m_client);
    const RequestOutcome outcome = runRequest(request, m_service->prepare(m_client, misbehaviour), 20'000);
    QVERIFY(outcome.kind != RequestOutcome::StillRunning);
    QVERIFY(!request.isRunning());

    QString failure = outcome.message;
    ShipmentValues shown;
    if (outcome.kind == RequestOutcome::Completed) {
        try {
            shown = decodeReply(outcome.response);
        } catch (const TrackingError &e) {
            failure = e.message();
        }
    }
    if (values.isEmpty()) {
        QVERIFY2(!failure.isEmpty(), "the check reported success");
        if (whole)
            QCOMPARE(failure, message);
        else
            QVERIFY2(failure.contains(message), qPrintable(failure));
        QVERIFY(!failure.contains(MisbehavingService::kProxyPassword));
    } else {
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(QStringList(shown.begin(), shown.end()), values);
    }

    // The client is fit for the next check.
    const RequestOutcome next = runRequest(request, m_service->prepare(m_client, Misbehaviour::Good));
    QCOMPARE(next.kind, RequestOutcome::Completed);
}

QTEST_GUILESS_MAIN(TestHostile)
#include "tst_hostile.moc"
