#include "ProxyEnvironment.h"
#include "TrackingHttpClient.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

// The exchange lives in a module beside the programs; a program without it
// still runs, and each check says what is missing.
class TestExchangeMissing final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { scrubProxyEnvironment(); }
    void checkSaysTheModuleIsMissing();
};

void TestExchangeMissing::checkSaysTheModuleIsMissing()
{
    QVERIFY(QDir(QCoreApplication::applicationDirPath()).entryList({u"*ornika-exchange*"_s}).isEmpty());
    const std::optional<QString> message = TrackingHttpClient::loadExchange();
    QVERIFY(message);
    QVERIFY2(message->startsWith(u"Не удалось загрузить модуль обмена с сервисом ("_s), qPrintable(*message));
    QVERIFY2(message->contains(u"ornika-exchange"_s), qPrintable(*message));
    QVERIFY(message->endsWith(u"Переустановите программу. Проверка не выполнена."_s));

    TrackingHttpClient client;
    TrackingRequest request(client);
    QSignalSpy errors(&request, &TrackingRequest::requestError);
    QSignalSpy completed(&request, &TrackingRequest::requestCompleted);
    // Nothing listens there, and nothing is sent: the check ends before.
    request.get(QUrl(u"http://127.0.0.1:9/tracking.php?id=RA123456789RU"_s));
    QVERIFY(errors.wait());
    QCOMPARE(errors.first().first().toString(), *message);
    QVERIFY(completed.isEmpty());
    QVERIFY(!request.isRunning());

    // Again, the same way.
    request.get(QUrl(u"http://127.0.0.1:9/tracking.php?id=RA123456789RU"_s));
    QVERIFY(errors.wait());
    QCOMPARE(errors.at(1).first().toString(), *message);
}

QTEST_GUILESS_MAIN(TestExchangeMissing)
#include "tst_exchange_missing.moc"
