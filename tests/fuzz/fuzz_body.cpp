// decodeReply, the whole way from a reply's Content-Type and body bytes to
// the five texts, as both programs decode. Input: one length byte n, then n
// bytes of Content-Type header (fewer if the input ends), then the body. It
// gives five well-formed texts or a TrackingError, nothing else.
#include "FuzzCheck.h"

#include "HttpResponse.h"
#include "TrackingError.h"
#include "TrackingReply.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

using namespace Qt::StringLiterals;

namespace {

using Outcome = std::variant<ShipmentValues, QString>;

template<typename Decode>
Outcome outcomeOf(Decode decode, const QString &context)
{
    try {
        return decode();
    } catch (const TrackingError &e) {
        return e.message();
    } catch (...) {
        fuzzFail("decoding threw something other than TrackingError", __FILE__, __LINE__, context);
    }
}

QString show(const Outcome &outcome)
{
    if (const auto *message = std::get_if<QString>(&outcome))
        return u"error "_s + fuzzQuote(*message);
    QString out = u"values"_s;
    for (const QString &s : std::get<ShipmentValues>(outcome))
        out += u' ' + fuzzQuote(s);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto *bytes = reinterpret_cast<const char *>(data) + 1;
    const auto rest = qsizetype(size - 1);
    const qsizetype headerSize = std::min<qsizetype>(data[0], rest);
    const HttpResponse response{200, QByteArray(bytes, headerSize), QByteArray(bytes + headerSize, rest - headerSize), {},
                                {}};
    const QString context = u"header "_s + fuzzQuote(QString::fromLatin1(response.contentType)) + u"\nbody "_s
        + fuzzQuote(QString::fromLatin1(response.body.first(std::min<qsizetype>(response.body.size(), 200))));

    const Outcome outcome = outcomeOf([&] { return decodeReply(response); }, context);
    if (const auto *values = std::get_if<ShipmentValues>(&outcome)) {
        for (const QString &s : *values)
            FUZZ_CHECK_MSG(isWellFormedUtf16(s), context + u"\n"_s + show(outcome));
    }
    return 0;
}
