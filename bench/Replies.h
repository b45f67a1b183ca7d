#pragma once

// Reply bodies the benchmarks decode: a typical one and a large one, both
// shaped like the service's own (the five members first, then others).

#include <QByteArray>

namespace BenchReplies {

using namespace Qt::StringLiterals;

// The five members and a few more, about 400 bytes of UTF-8.
inline QByteArray typical()
{
    return R"({"invoice":"RA123456789RU","datetime":"01.02.2016 10:00","company":"ООО «Ромашка»",)"
           R"("adress":"г. Москва, ул. Ленина, д. 1","status":"Доставлено","weight":1.25,)"
           R"("service":"Заказная бандероль","price":142.5,"declared":0,"office":101000,)"
           R"("recipient":"Иванов И. И.","tracking":true,"notes":null,"updated":"02.02.2016 09:41",)"
           R"("barcode":"RA123456789RU"})"_ba;
}

// The same members followed by a long delivery history, at least `size` bytes.
inline QByteArray large(qsizetype size = 1024 * 1024)
{
    QByteArray body = typical();
    body.chop(1);
    body += R"(,"history":[)";
    for (int i = 0; body.size() < size - 2; ++i) {
        if (i > 0)
            body += ',';
        body += R"({"n":)" + QByteArray::number(i)
            + R"(,"date":"01.02.2016 10:00","place":"Москва, сортировочный центр № 12",)"
              R"("event":"Покинуло место международного обмена","weight":1.25})";
    }
    body += "]}";
    return body;
}

inline constexpr const char *kContentType = "application/json; charset=utf-8";

} // namespace BenchReplies
