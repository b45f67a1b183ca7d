/*
 * Serves shipment records from memory as JSON over the loopback server. loadShipmentCatalog()
 * turns a file into ready reply bodies before the service exists, and the constructor installs a
 * handler that leads to answer(), at once or after the delay. answer() checks method, path,
 * identifier and catalog in that order, and the first check that fails decides the error reply.
 * The target is cut into views of the request's own bytes, and its parts are percent-decoded only
 * after they have been separated.
 */
#include "SampleService.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

QByteArray errorBody(const QString &text)
{
    return QJsonDocument(QJsonObject{{u"error"_s, text}}).toJson(QJsonDocument::Compact);
}

const HttpHeaders &jsonHeaders()
{
    // Built on first use and shared by the replies; the 405 branch copies it before adding a
    // field.
    static const HttpHeaders headers{{"Content-Type"_ba, "application/json; charset=utf-8"_ba}};
    return headers;
}

// Path and query of a target; absolute-form loses its scheme and authority.
QByteArrayView pathAndQuery(QByteArrayView target)
{
    // The result is a view into target's bytes, so the caller must keep those alive while using
    // it.
    for (QByteArrayView scheme : {QByteArrayView("http://"), QByteArrayView("https://")}) {
        if (target.size() >= scheme.size()
            && target.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) == 0) {
            const QByteArrayView rest = target.sliced(scheme.size());
            qsizetype start = rest.size();
            for (char c : {'/', '?', '#'}) {
                const qsizetype at = rest.indexOf(c);
                if (at >= 0 && at < start)
                    start = at;
            }
            return rest.sliced(start);
        }
    }
    return target;
}

// The first "id" of the query, percent-decoded as UTF-8; '+' stays '+'.
std::optional<QString> queryId(QByteArrayView query)
{
    while (!query.isEmpty()) {
        const qsizetype amp = query.indexOf('&');
        const QByteArrayView item = amp < 0 ? query : query.first(amp);
        query = amp < 0 ? QByteArrayView() : query.sliced(amp + 1);
        // Only the first '=' separates, so "id=a=b" has the value "a=b".
        const qsizetype eq = item.indexOf('=');
        const QByteArrayView key = eq < 0 ? item : item.first(eq);
        // The key is compared after decoding, so "%69d=7" counts as an id as well.
        if (QByteArray::fromPercentEncoding(key.toByteArray()) != "id")
            continue;
        // A bare "id" or "id=" yields an empty identifier, which is looked up like any other;
        // nullopt, and with it the 400 reply, is kept for a query with no id at all.
        const QByteArrayView value = eq < 0 ? QByteArrayView() : item.sliced(eq + 1);
        return QString::fromUtf8(QByteArray::fromPercentEncoding(value.toByteArray()));
    }
    return std::nullopt;
}

} // namespace

// On failure *error is written without a null check, so callers must pass a real string; on
// success it is left untouched.
std::optional<ShipmentCatalog> loadShipmentCatalog(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"%1: %2"_s.arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *error = u"%1: offset %2: %3"_s.arg(path).arg(parseError.offset).arg(parseError.errorString());
        return std::nullopt;
    }
    if (!document.isObject()) {
        *error = u"%1: expected an object keyed by shipment identifier"_s.arg(path);
        return std::nullopt;
    }
    ShipmentCatalog catalog;
    const QJsonObject shipments = document.object();
    for (auto it = shipments.constBegin(); it != shipments.constEnd(); ++it) {
        // One entry of the wrong type rejects the whole file, so a partly filled catalog is never
        // returned.
        if (!it->isObject()) {
            *error = u"%1: the entry \"%2\" is not an object"_s.arg(path, it.key());
            return std::nullopt;
        }
        catalog.insert(it.key(), QJsonDocument(it->toObject()).toJson(QJsonDocument::Compact));
    }
    return catalog;
}

SampleService::SampleService(ShipmentCatalog catalog, QObject *parent)
    : QObject(parent), m_catalog(std::move(catalog))
{
    // Runs for as long as a demo or a benchmark needs; nobody reads the log.
    m_server.setRecording(false);
    m_server.setHandler([this](const HttpRequest &request, HttpResponder &responder) {
        // Read for each request, so a delay set after construction applies to the requests that
        // follow.
        if (m_replyDelayMs <= 0) {
            answer(request, responder);
            return;
        }
        // The request and responder are captured by value because the server's own objects are
        // gone when the timer fires. With this as context, the timer does nothing once the service
        // is destroyed.
        QTimer::singleShot(m_replyDelayMs, this, [this, request, responder]() mutable {
            answer(request, responder);
        });
    });
}

bool SampleService::listen(quint16 port)
{
    return m_server.listen(port);
}

QString SampleService::origin() const
{
    return m_server.origin();
}

void SampleService::answer(const HttpRequest &request, HttpResponder &responder) const
{
    static const QByteArray notFound = errorBody(u"Отправление не найдено"_s);
    static const QByteArray noId = errorBody(u"Не указан идентификатор отправления"_s);
    static const QByteArray noPage = errorBody(u"Страница не найдена"_s);
    static const QByteArray badMethod = errorBody(u"Метод не поддерживается"_s);

    if (request.method != "GET" && request.method != "HEAD") {
        HttpHeaders headers = jsonHeaders();
        headers.append({"Allow"_ba, "GET, HEAD"_ba});
        responder.send(405, "Method Not Allowed"_ba, headers, badMethod);
        return;
    }

    // The fragment is cut before the query is looked for, so a '?' after '#' does not count. In
    // "/tracking.php?id=7#x" the '?' is at 13, leaving the path "/tracking.php" and the query
    // "id=7".
    QByteArrayView rest = pathAndQuery(request.target);
    if (const qsizetype hash = rest.indexOf('#'); hash >= 0)
        rest = rest.first(hash);
    const qsizetype question = rest.indexOf('?');
    const QByteArrayView path = question < 0 ? rest : rest.first(question);
    // Decoded only after the split: an escaped "%3F" in the path stays part of the path and cannot
    // start a query.
    if (QByteArray::fromPercentEncoding(path.toByteArray()) != "/tracking.php") {
        responder.send(404, "Not Found"_ba, jsonHeaders(), noPage);
        return;
    }

    const std::optional<QString> id = queryId(question < 0 ? QByteArrayView() : rest.sliced(question + 1));
    if (!id) {
        responder.send(400, "Bad Request"_ba, jsonHeaders(), noId);
        return;
    }
    const auto found = m_catalog.constFind(*id);
    if (found == m_catalog.constEnd()) {
        responder.send(404, "Not Found"_ba, jsonHeaders(), notFound);
        return;
    }
    responder.send(200, "OK"_ba, jsonHeaders(), *found);
}
