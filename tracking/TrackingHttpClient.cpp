#include "TrackingHttpClient.h"

#include <QNetworkCookieJar>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>

using namespace Qt::StringLiterals;

class ClientProxyFactory final : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override
    {
        if (m_explicit)
            return {*m_explicit};
        return systemProxyForQuery(query);
    }

    std::optional<QNetworkProxy> m_explicit;
};

TrackingHttpClient::TrackingHttpClient(QObject *parent)
    : QObject(parent)
    , m_proxyFactory(new ClientProxyFactory)
{
    m_manager.setProxyFactory(m_proxyFactory);
    m_manager.setCookieJar(new QNetworkCookieJar(&m_manager));
    m_manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

TrackingHttpClient::~TrackingHttpClient() = default;

void TrackingHttpClient::setProxySettings(const TProxySettings &settings)
{
    m_proxy = settings;
    if (settings.host.isEmpty() || configurationError()) {
        m_proxyFactory->m_explicit.reset();
        return;
    }
    // Credentials go with the proxy only when a user is named; Qt offers them
    // when the proxy challenges, by the scheme it asks for (Basic here).
    QNetworkProxy proxy(QNetworkProxy::HttpProxy, settings.host, static_cast<quint16>(settings.port));
    if (!settings.userName.isEmpty()) {
        proxy.setUser(settings.userName);
        proxy.setPassword(settings.password);
    }
    m_proxyFactory->m_explicit = proxy;
}

std::optional<QString> TrackingHttpClient::configurationError() const
{
    if (!m_proxy.host.isEmpty() && (m_proxy.port < 1 || m_proxy.port > 65535))
        return u"Неверный порт прокси-сервера в config.ini: %1. Допустимы значения от 1 до 65535."_s
            .arg(m_proxy.port);
    return std::nullopt;
}

namespace {

QString bodyTooLargeMessage()
{
    return u"Ответ сервиса слишком велик (больше %1 МиБ); проверка прервана."_s
        .arg(TrackingHttpClient::kMaxBodySize / (1024 * 1024));
}

} // namespace

TrackingRequest::TrackingRequest(TrackingHttpClient &client, QObject *parent)
    : QObject(parent)
    , m_client(client)
{
    m_stallTimer.setSingleShot(true);
    connect(&m_stallTimer, &QTimer::timeout, this, &TrackingRequest::onStalled);
    m_deadlineTimer.setSingleShot(true);
    connect(&m_deadlineTimer, &QTimer::timeout, this, &TrackingRequest::onDeadline);
}

TrackingRequest::~TrackingRequest()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void TrackingRequest::get(const QUrl &url)
{
    Q_ASSERT(!m_running);
    m_running = true;
    m_cancelled = false;
    m_failure.reset();
    m_buffer.clear();
    m_redirects = 0;

    if (const auto error = m_client.configurationError()) {
        failNow(*error);
        return;
    }
    send(url);
    m_deadlineTimer.start(m_client.checkDeadline());
}

void TrackingRequest::send(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, TrackingHttpClient::kUserAgent.toByteArray());
    // Redirects are followed here rather than by Qt, whose own following
    // sends some hops twice over a kept-alive connection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = m_client.manager().get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &TrackingRequest::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &TrackingRequest::onFinished);
    // Any sign of life from the exchange restarts the stall timer.
    const auto alive = [this] { m_stallTimer.start(); };
    connect(reply, &QNetworkReply::metaDataChanged, this, alive);
    connect(reply, &QNetworkReply::downloadProgress, this, alive);
    connect(reply, &QNetworkReply::uploadProgress, this, alive);
    m_stallTimer.start(m_client.transferTimeout());
}

void TrackingRequest::cancel()
{
    if (!m_running || !m_reply)
        return;
    m_cancelled = true;
    m_reply->abort();
}

void TrackingRequest::failNow(const QString &message)
{
    QMetaObject::invokeMethod(this, [this, message] {
        m_running = false;
        emit requestError(message);
    }, Qt::QueuedConnection);
}

void TrackingRequest::abortWith(const QString &message)
{
    if (!m_failure)
        m_failure = message;
    if (m_reply)
        m_reply->abort();
}

void TrackingRequest::onReadyRead()
{
    if (!m_reply)
        return;
    const qint64 available = m_reply->bytesAvailable();
    if (m_buffer.size() + available > TrackingHttpClient::kMaxBodySize) {
        abortWith(bodyTooLargeMessage());
        return;
    }
    m_buffer += m_reply->readAll();
}

void TrackingRequest::onStalled()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(m_client.transferTimeout());
    abortWith(u"Сервис не отвечает: за %1 с не пришло ни одного байта ответа."_s.arg(seconds.count()));
}

void TrackingRequest::onDeadline()
{
    const auto seconds = std::chrono::duration_cast<std::chrono::duration<double>>(m_client.checkDeadline());
    abortWith(u"Сервис отвечает слишком медленно: проверка не закончилась за %1 с."_s.arg(seconds.count()));
}

namespace {

// The HTTP layer reports an error status as an error; for the service it is
// a reply like any other, whose body still goes to the decoder.
bool isStatusOnlyError(QNetworkReply::NetworkError error)
{
    return error == QNetworkReply::NoError
        || (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError
            && error != QNetworkReply::ContentReSendError)
        || error == QNetworkReply::ProtocolInvalidOperationError
        || (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

} // namespace

void TrackingRequest::onFinished()
{
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        m_reply.data(), [](QNetworkReply *r) { r->deleteLater(); });
    m_reply.clear();
    m_stallTimer.stop();
    m_running = false;
    if (!reply)
        return;
    bool nextHop = false;
    const auto endOfCheck = qScopeGuard([&] {
        if (!nextHop)
            m_deadlineTimer.stop();
    });

    QByteArray body = std::exchange(m_buffer, {});
    if (m_cancelled) {
        emit requestCancelled();
        return;
    }
    if (m_failure) {
        emit requestError(*std::exchange(m_failure, std::nullopt));
        return;
    }

    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (const QVariant target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
        target.isValid() && isStatusOnlyError(error)) {
        nextHop = followRedirect(reply->url(), target.toUrl());
        return;
    }
    if (status.isValid() && isStatusOnlyError(error)) {
        body += reply->readAll();
        if (body.size() > TrackingHttpClient::kMaxBodySize) {
            emit requestError(bodyTooLargeMessage());
            return;
        }
        // Qt now and then reports a connection reset in mid-body as a
        // finished reply; the length the server announced tells.
        bool announced = false;
        const qint64 length = reply->rawHeader("Content-Length").toLongLong(&announced);
        if (announced && !reply->hasRawHeader("Content-Encoding") && body.size() < length) {
            emit requestError(u"Ответ сервиса оборван: получено %1 из %2 байт."_s.arg(body.size()).arg(length));
            return;
        }
        emit requestCompleted(HttpResponse{
            status.toInt(), reply->rawHeader("Content-Type"), std::move(body),
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()});
        return;
    }
    emit requestError(reply->errorString());
}

bool TrackingRequest::followRedirect(const QUrl &from, const QUrl &location)
{
    const QUrl target = from.resolved(location);
    if (++m_redirects > TrackingHttpClient::kMaxRedirects) {
        emit requestError(u"Maximum number of redirections (%1) exceeded"_s.arg(TrackingHttpClient::kMaxRedirects));
        return false;
    }
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        emit requestError(u"Сервис перенаправил запрос по недопустимому адресу."_s);
        return false;
    }
    // Never from an encrypted address to a plain one.
    if (from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && scheme == u"http"_s) {
        emit requestError(u"Сервис перенаправил запрос с защищённого адреса (https) на незащищённый (http); "
                          "переход отклонён."_s);
        return false;
    }
    m_running = true;
    send(target);
    return true;
}
