#include "QueryAddress.h"
#include "TrackingError.h"

#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;

class TestQuery final : public QObject
{
    Q_OBJECT

private slots:
    void composesAddress_data();
    void composesAddress();
    void composedAddressParsesStrictly();
};

static constexpr QStringView service = u"http://www.ornika.ru";

void TestQuery::composesAddress_data()
{
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("address");

    const QString base = u"http://www.ornika.ru/tracking.php?id="_s;
    QTest::newRow("empty") << QString() << base;
    QTest::newRow("plain") << u"RA123456789RU"_s << base + u"RA123456789RU"_s;
    QTest::newRow("trailing blanks dropped") << u"A1  \t"_s << base + u"A1"_s;
    QTest::newRow("leading blank kept") << u" A1"_s << base + u"%20A1"_s;
    QTest::newRow("inner blank") << u"A 1"_s << base + u"A%201"_s;
    QTest::newRow("only blanks") << u"   "_s << base;
    QTest::newRow("Cyrillic as UTF-8") << u"ОРН"_s << base + u"%D0%9E%D0%A0%D0%9D"_s;
    QTest::newRow("valid escape kept") << u"%41%4a"_s << base + u"%41%4a"_s;
    QTest::newRow("invalid percent") << u"%zz%4"_s << base + u"%25zz%254"_s;
    QTest::newRow("trailing percent") << u"5%"_s << base + u"5%25"_s;
    QTest::newRow("query syntax cannot escape") << u"1&id=2#x+y"_s << base + u"1%26id%3D2%23x%2By"_s;
    QTest::newRow("characters a URI cannot hold") << u"\"<>\\^`{|}"_s << base + u"%22%3C%3E%5C%5E%60%7B%7C%7D"_s;
    QTest::newRow("sub-delimiters pass") << u"a'b(c)*!$,;:@/?[]~"_s << base + u"a'b(c)*!$,;:@/?[]~"_s;
    QTest::newRow("control and DEL") << u"a\u0001b\u007f"_s << base + u"a%01b%7F"_s;
    QTest::newRow("astral character") << u"\U0001F4E6"_s << base + u"%F0%9F%93%A6"_s;
}

void TestQuery::composesAddress()
{
    QFETCH(QString, identifier);
    QFETCH(QString, address);
    QCOMPARE(composeQueryAddress(service, identifier), address);
}

void TestQuery::composedAddressParsesStrictly()
{
    for (char16_t c = 0; c < 0x250; ++c) {
        const QString identifier = u"x"_s + QChar(c) + u"y"_s;
        const QUrl url = queryUrl(service, identifier);
        QVERIFY2(url.isValid(), qPrintable(identifier));
        // Whatever was typed comes back as the one id value.
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 1);
        QCOMPARE(query.queryItemValue(u"id"_s, QUrl::FullyDecoded), identifier);
        QVERIFY(!url.hasFragment());
    }
    QVERIFY_THROWS_EXCEPTION(TrackingError, queryUrl(u"not a url", u"1"));
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
