#include "CyrillicCodePages.h"
#include "QueryAddress.h"
#include "ReplyCharset.h"
#include "TrackingError.h"

#include <QStringDecoder>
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
    void findsCharsetParameter_data();
    void findsCharsetParameter();
    void decodesBodyByCharset_data();
    void decodesBodyByCharset();
    void unknownCharsetIsNamed();
    void ownCodePagesMatchQt_data();
    void ownCodePagesMatchQt();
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

void TestQuery::findsCharsetParameter_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<bool>("found");

    QTest::newRow("none") << "application/json"_ba << QByteArray() << false;
    QTest::newRow("empty header") << QByteArray() << QByteArray() << false;
    QTest::newRow("plain") << "application/json; charset=windows-1251"_ba << "windows-1251"_ba << true;
    QTest::newRow("any case, blanks") << "text/html;  CharSet = KOI8-R ;x=y"_ba << "KOI8-R"_ba << true;
    QTest::newRow("first charset part wins") << "a/b; charset=koi8-r; charset=utf-8"_ba << "koi8-r"_ba << true;
    QTest::newRow("two equals signs") << "a/b; charset=a=b"_ba << QByteArray() << false;
    QTest::newRow("no equals sign") << "a/b; charset"_ba << QByteArray() << false;
    QTest::newRow("quoted") << "a/b; charset=\"windows-1251\""_ba << "windows-1251"_ba << true;
    QTest::newRow("charset first") << "charset=cp1251"_ba << "cp1251"_ba << true;
}

void TestQuery::findsCharsetParameter()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, charset);
    QFETCH(bool, found);

    const auto name = charsetParameter(contentType);
    QCOMPARE(name.has_value(), found);
    if (found)
        QCOMPARE(*name, charset);
}

void TestQuery::decodesBodyByCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("no charset is UTF-8") << "application/json"_ba << "\xd0\x9f\xd1\x80"_ba << u"Пр"_s;
    QTest::newRow("UTF-8 any case") << "text/plain; charset=UTF-8"_ba << "\xd0\x9f"_ba << u"П"_s;
    QTest::newRow("windows-1251") << "application/json; charset=windows-1251"_ba << "\xcf\xf0\xe8"_ba << u"При"_s;
    QTest::newRow("koi8-r") << "application/json; charset=koi8-r"_ba << "\xf0\xd2\xc9"_ba << u"При"_s;
    QTest::newRow("empty charset is UTF-8") << "text/plain; charset="_ba << "\xd0\x9f"_ba << u"П"_s;
    QTest::newRow("UTF-16 lone surrogate becomes replacement")
        << "application/json; charset=utf-16le"_ba << "\x00\xd8" "a\x00"_ba << u"\uFFFDa"_s;
    QTest::newRow("UTF-16 pair kept")
        << "application/json; charset=utf-16le"_ba << "\x3d\xd8\xe6\xdc"_ba << u"\U0001F4E6"_s;
    QTest::newRow("invalid UTF-8 becomes replacement")
        << "application/json"_ba << "a\xff" "b"_ba << u"a\uFFFDb"_s;
}

void TestQuery::decodesBodyByCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(decodeReplyBody(body, contentType), text);
}

void TestQuery::unknownCharsetIsNamed()
{
    try {
        decodeReplyBody("{}"_ba, "application/json; charset=x-no-such-charset");
        QFAIL("an unknown charset was accepted");
    } catch (const TrackingError &e) {
        QVERIFY2(e.message().contains(u"x-no-such-charset"_s), qPrintable(e.message()));
    }
}

void TestQuery::ownCodePagesMatchQt_data()
{
    QTest::addColumn<QByteArray>("charset");
    QTest::newRow("windows-1251") << "windows-1251"_ba;
    QTest::newRow("koi8-r") << "KOI8-R"_ba;
}

void TestQuery::ownCodePagesMatchQt()
{
    // Where Qt has ICU, our tables must agree with it on every byte.
    QFETCH(QByteArray, charset);
    QStringDecoder icu(charset.constData());
    if (!icu.isValid())
        QSKIP("this Qt has no ICU to compare with");
    QByteArray every(256, Qt::Uninitialized);
    for (int b = 0; b < 256; ++b)
        every[b] = char(b);
    QCOMPARE(decodeCyrillicCodePage(charset, every).value(), icu(every));
    QVERIFY(!decodeCyrillicCodePage("x-martian", every));
}

QTEST_GUILESS_MAIN(TestQuery)
#include "tst_query.moc"
