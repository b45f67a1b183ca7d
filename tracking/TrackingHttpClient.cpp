#include "TrackingHttpClient.h"

#include "SystemProxyQuery.h"
#include "TransferFailure.h"

#include <QHash>
#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

struct MultiCleanup
{
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct ShareCleanup
{
    void operator()(CURLSH *share) const { curl_share_cleanup(share); }
};
struct EasyCleanup
{
    void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

void initialiseCurlOnce()
{
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    Q_UNUSED(result);
}

// An IPv6 address in brackets, as in a URL's authority.
QString bracketed(const QString &host)
{
    return host.contains(u':') ? u'[' + host + u']' : host;
}

QString proxyName(const QString &host, int port)
{
    return bracketed(host) + u':' + QString::number(port);
}

QString hostAndPort(const QUrl &url)
{
    return url.port() > 0 ? proxyName(url.host(), url.port()) : bracketed(url.host());
}

QByteArray proxyAddress(const QString &scheme, const QString &host, int port)
{
    QByteArray ace = QUrl::toAce(host);
    if (ace.isEmpty())
        ace = host.toUtf8();
    if (ace.contains(':'))
        ace = '[' + ace + ']';
    return scheme.toLatin1() + "://" + ace + ':' + QByteArray::number(port);
}

// The first answer of the system's configuration that libcurl can use.
ProxyRoute systemRoute(const QUrl &url)
{
    const QList<QNetworkProxy> proxies = systemProxyFor(url);
    for (const QNetworkProxy &proxy : proxies) {
        ProxyRoute route;
        switch (proxy.type()) {
        case QNetworkProxy::NoProxy:
        case QNetworkProxy::DefaultProxy:
            return route;
        case QNetworkProxy::HttpProxy:
        case QNetworkProxy::HttpCachingProxy:
            route.curlProxy = proxyAddress(u"http"_s, proxy.hostName(), proxy.port());
            break;
        case QNetworkProxy::Socks5Proxy:
            route.curlProxy = proxyAddress(u"socks5h"_s, proxy.hostName(), proxy.port());
            break;
        default:
            continue;
        }
        route.kind = ProxyRoute::SystemProxy;
        route.name = proxyName(proxy.hostName(), proxy.port());
        route.userName = proxy.user();
        route.password = proxy.password();
        return route;
    }
    return {};
}

constexpr std::array kRedirectStatuses = {301, 302, 303, 305, 307, 308};

} // namespace

QString ProxyRoute::description() const
{
    switch (kind) {
    case ConfigProxy:
        return u"Запросы идут через прокси-сервер из config.ini: %1"_s.arg(name);
    case SystemProxy:
        return u"Запросы идут через системный прокси-сервер: %1"_s.arg(name);
    case Direct:
        break;
    }
    return u"Запросы идут напрямую, без прокси-сервера"_s;
}

// ---------------------------------------------------------------------------
// The client: one libcurl multi handle driven by Qt's event loop.

struct TrackingHttpClient::Private
{
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    struct CachedRoute
    {
        ProxyRoute route;
        std::optional<std::chrono::steady_clock::time_point> expires;
    };

    explicit Private(TrackingHttpClient &q);
    ~Private();

    // libcurl (and with it OpenSSL) starts with the first request, not with
    // the window: nothing of it is needed for the first frame.
    void start();

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *clientp, void *socketp);
    static int onTimer(CURLM *multi, long timeoutMs, void *clientp);
    void watch(curl_socket_t socket, int what, SocketWatch *watch);
    void socketAction(curl_socket_t socket, int events);
    void finishDone();

    TrackingHttpClient &q;
    MultiHandle multi;
    ShareHandle share;
    QTimer timer;
    QByteArray trustedPem;
    QHash<QString, CachedRoute> systemRoutes;
    std::optional<std::chrono::milliseconds> systemProxyLifetime = kDefaultSystemProxyLifetime;
};

TrackingHttpClient::Private::Private(TrackingHttpClient &q)
    : q(q)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &q, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

void TrackingHttpClient::Private::start()
{
    if (multi)
        return;
    initialiseCurlOnce();
    multi.reset(curl_multi_init());
    share.reset(curl_share_init());
    // One thread uses the share, so it needs no locks.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Private::onTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
}

TrackingHttpClient::Private::~Private()
{
    // Every request has left the multi handle by now; closing its cached
    // connections still reports their sockets.
    multi.reset();
}

int TrackingHttpClient::Private::onSocket(CURL *, curl_socket_t socket, int what, void *clientp, void *socketp)
{
    static_cast<Private *>(clientp)->watch(socket, what, static_cast<SocketWatch *>(socketp));
    return 0;
}

void TrackingHttpClient::Private::watch(curl_socket_t socket, int what, SocketWatch *w)
{
    if (what == CURL_POLL_REMOVE) {
        if (w) {
            // The notifier may be the one whose signal is being delivered.
            for (QSocketNotifier *n : {w->read, w->write}) {
                n->setEnabled(false);
                n->deleteLater();
            }
            delete w;
        }
        curl_multi_assign(multi.get(), socket, nullptr);
        return;
    }
    if (!w) {
        w = new SocketWatch;
        w->read = new QSocketNotifier(socket, QSocketNotifier::Read, &q);
        w->write = new QSocketNotifier(socket, QSocketNotifier::Write, &q);
        QObject::connect(w->read, &QSocketNotifier::activated, &q,
                         [this, socket] { socketAction(socket, CURL_CSELECT_IN); });
        QObject::connect(w->write, &QSocketNotifier::activated, &q,
                         [this, socket] { socketAction(socket, CURL_CSELECT_OUT); });
        curl_multi_assign(multi.get(), socket, w);
    }
    w->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

int TrackingHttpClient::Private::onTimer(CURLM *, long timeoutMs, void *clientp)
{
    auto *d = static_cast<Private *>(clientp);
    if (timeoutMs < 0)
        d->timer.stop();
    else
        d->timer.start(std::chrono::milliseconds(timeoutMs)); // 0: at the next turn of the loop
    return 0;
}

void TrackingHttpClient::Private::socketAction(curl_socket_t socket, int events)
{
    int running = 0;
    curl_multi_socket_action(multi.get(), socket, events, &running);
    finishDone();
}

TrackingHttpClient::TrackingHttpClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this))
{
}

TrackingHttpClient::~TrackingHttpClient() = default;

void TrackingHttpClient::setProxySettings(const TProxySettings &settings)
{
    m_proxy = settings;
}

void TrackingHttpClient::setSystemProxyLifetime(std::optional<std::chrono::milliseconds> lifetime)
{
    d->systemProxyLifetime = lifetime;
    d->systemRoutes.clear();
}

void TrackingHttpClient::addTrustedCertificates(const QByteArray &pem)
{
    d->trustedPem += pem;
}

std::optional<QString> TrackingHttpClient::configurationError() const
{
    if (!m_proxy.host.isEmpty() && (m_proxy.port < 1 || m_proxy.port > 65535))
        return u"Неверный порт прокси-сервера в config.ini: %1. Допустимы значения от 1 до 65535."_s
            .arg(m_proxy.port);
    return std::nullopt;
}

ProxyRoute TrackingHttpClient::routeFor(const QUrl &url)
{
    if (!m_proxy.host.isEmpty()) {
        ProxyRoute route;
        route.kind = ProxyRoute::ConfigProxy;
        route.curlProxy = proxyAddress(m_proxy.scheme.isEmpty() ? u"http"_s : m_proxy.scheme, m_proxy.host,
                                       m_proxy.port);
        route.name = proxyName(m_proxy.host, m_proxy.port);
        // Credentials go with the proxy only when a user is named.
        if (!m_proxy.userName.isEmpty()) {
            route.userName = m_proxy.userName;
            route.password = m_proxy.password;
        }
        return route;
    }

    // Asking the system (libproxy, a proxy script) costs far more than the
    // exchange itself on loopback, so the answer is kept a while.
    const QString key = url.scheme().toLower() + u"://"_s + url.host().toLower() + u':'
        + QString::number(url.port(url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 ? 443 : 80));
    const auto now = std::chrono::steady_clock::now();
    if (const auto it = d->systemRoutes.constFind(key);
        it != d->systemRoutes.cend() && (!it->expires || *it->expires > now))
        return it->route;
    ProxyRoute route = systemRoute(url);
    if (d->systemProxyLifetime && d->systemProxyLifetime->count() <= 0)
        return route;
    if (d->systemRoutes.size() > 256)
        d->systemRoutes.clear();
    std::optional<std::chrono::steady_clock::time_point> expires;
    if (d->systemProxyLifetime)
        expires = now + *d->systemProxyLifetime;
    d->systemRoutes.insert(key, {route, expires});
    return route;
}

// ---------------------------------------------------------------------------
// One request: an easy handle that carries one hop at a time.

struct TrackingRequest::Private
{
    enum class State { Idle, Transferring, Failing };

    struct Reply
    {
        int status = 0;
        QByteArray reason;
        QByteArray contentType;
        QByteArray location;
        std::optional<qint64> contentLength;
    };

    Private(TrackingRequest &q, TrackingHttpClient &client);

    static size_t onBody(char *data, size_t size, size_t count, void *userp);
    static size_t onHeader(char *data, size_t size, size_t count, void *userp);

    void send(const QUrl &url);
    void configureOnce();
    void configure(const QUrl &url);
    void detach();
    void failLater(const QString &message);
    void fail(const QString &message);
    void transferDone(CURLcode result);
    void followRedirect();

    TrackingRequest &q;
    TrackingHttpClient &client;
    EasyHandle easy;
    State state = State::Idle;
    bool inMulti = false;
    QUrl url;
    ProxyRoute route;
    Reply reply;
    QByteArray body;
    std::optional<QString> failure;
    int redirects = 0;
    quint64 generation = 0;
    // Armed once per hop; the callbacks only note the time of the last
    // progress, which is far cheaper than restarting a timer for each piece.
    QTimer stallTimer;
    std::chrono::steady_clock::time_point lastProgress;
    QTimer deadlineTimer;
    std::array<char, CURL_ERROR_SIZE> errorText{};
};

TrackingRequest::Private::Private(TrackingRequest &q, TrackingHttpClient &client)
    : q(q)
    , client(client)
{
    stallTimer.setSingleShot(true);
    deadlineTimer.setSingleShot(true);
}

size_t TrackingRequest::Private::onBody(char *data, size_t size, size_t count, void *userp)
{
    auto *d = static_cast<Private *>(userp);
    const qsizetype n = static_cast<qsizetype>(size * count);
    d->lastProgress = std::chrono::steady_clock::now();
    if (d->body.size() + n > TrackingHttpClient::kMaxBodySize) {
        d->failure = u"Ответ сервиса слишком велик (больше %1 МиБ); проверка прервана."_s
            .arg(TrackingHttpClient::kMaxBodySize / (1024 * 1024));
        return CURL_WRITEFUNC_ERROR;
    }
    d->body.append(data, n);
    return size * count;
}

size_t TrackingRequest::Private::onHeader(char *data, size_t size, size_t count, void *userp)
{
    auto *d = static_cast<Private *>(userp);
    d->lastProgress = std::chrono::steady_clock::now();
    const QByteArrayView line = QByteArrayView(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new reply (after an interim 1xx, say) starts afresh.
        d->reply = {};
        d->body.clear();
        const QList<QByteArray> parts = line.toByteArray().split(' ');
        d->reply.status = parts.value(1).toInt();
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        if (reasonAt > 0)
            d->reply.reason = line.sliced(reasonAt + 1).toByteArray();
        return size * count;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return size * count;
    const QByteArrayView name = line.first(colon).trimmed();
    const QByteArray value = line.sliced(colon + 1).trimmed().toByteArray();
    // The first occurrence counts, as with a header read by name.
    if (name.compare("Content-Type", Qt::CaseInsensitive) == 0 && d->reply.contentType.isNull()) {
        d->reply.contentType = value.isNull() ? QByteArray("") : value;
    } else if (name.compare("Location", Qt::CaseInsensitive) == 0 && d->reply.location.isNull()) {
        d->reply.location = value.isNull() ? QByteArray("") : value;
    } else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0 && !d->reply.contentLength) {
        bool ok = false;
        const qint64 length = value.toLongLong(&ok);
        if (ok && length >= 0)
            d->reply.contentLength = length;
    }
    return size * count;
}

void TrackingRequest::Private::configureOnce()
{
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_PRIVATE, this);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data());
    // Only the web's two schemes, whatever an address or a redirect names.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, TrackingHttpClient::kUserAgent.data());
    // Cookies in memory only, in the share: every request of the client
    // sees what any earlier reply set.
    curl_easy_setopt(h, CURLOPT_SHARE, client.d->share.get());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Private::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Private::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // libcurl would otherwise take no_proxy from the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // What the proxy answers to CONNECT is the proxy's business, not a reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void TrackingRequest::Private::configure(const QUrl &target)
{
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, target.toEncoded().constData());
    if (!client.d->trustedPem.isEmpty()) {
        curl_blob blob{client.d->trustedPem.data(), static_cast<size_t>(client.d->trustedPem.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // The proxy is always named, empty for a direct connection, so that
    // libcurl never picks one of its own from http_proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, route.curlProxy.constData());
    if (route.userName.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    } else {
        // Basic only, so libcurl offers the UTF-8 name and password with the
        // first request instead of sending it once more after a 407.
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, route.userName.toUtf8().constData());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, route.password.toUtf8().constData());
    }
}

void TrackingRequest::Private::send(const QUrl &target)
{
    url = target;
    reply = {};
    body.clear();
    failure.reset();
    errorText[0] = '\0';

    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        failLater(u"Адрес не поддерживается: запросы идут только по http:// и https:// (%1)."_s
                      .arg(target.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        return;
    }
    route = client.routeFor(target);
    if (!easy) {
        client.d->start();
        easy.reset(curl_easy_init());
        configureOnce();
    }
    configure(target);
    if (curl_multi_add_handle(client.d->multi.get(), easy.get()) != CURLM_OK) {
        failLater(u"Не удалось начать запрос."_s);
        return;
    }
    inMulti = true;
    lastProgress = std::chrono::steady_clock::now();
    stallTimer.start(client.transferTimeout());
}

void TrackingRequest::Private::detach()
{
    stallTimer.stop();
    if (inMulti) {
        inMulti = false;
        curl_multi_remove_handle(client.d->multi.get(), easy.get());
    }
}

void TrackingRequest::Private::failLater(const QString &message)
{
    state = State::Failing;
    deadlineTimer.stop();
    QMetaObject::invokeMethod(&q, [this, message, g = generation] {
        if (g != generation || state != State::Failing)
            return;
        state = State::Idle;
        emit q.requestError(message);
    }, Qt::QueuedConnection);
}

void TrackingRequest::Private::fail(const QString &message)
{
    detach();
    deadlineTimer.stop();
    state = State::Idle;
    body.clear();
    emit q.requestError(message);
}

void TrackingRequest::Private::transferDone(CURLcode result)
{
    detach();
    if (failure) {
        fail(*std::exchange(failure, std::nullopt));
        return;
    }
    if (result != CURLE_OK) {
        TransferFailure f;
        f.code = result;
        long osErrno = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
        f.osErrno = static_cast<int>(osErrno);
        curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &f.connectCode);
        f.replyStarted = reply.status > 0;
        f.received = body.size();
        f.announced = reply.contentLength;
        f.service = hostAndPort(url);
        f.detail = QString::fromUtf8(errorText[0] ? errorText.data() : curl_easy_strerror(result)).trimmed();
        fail(transferFailureMessage(f, route));
        return;
    }
    if (reply.status == 407 && route.kind != ProxyRoute::Direct) {
        fail(proxyAuthenticationMessage(route));
        return;
    }
    if (std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), reply.status) != kRedirectStatuses.end()
        && !reply.location.isNull()) {
        followRedirect();
        return;
    }
    deadlineTimer.stop();
    state = State::Idle;
    emit q.requestCompleted(HttpResponse{reply.status, std::exchange(reply.contentType, {}),
                                         std::exchange(body, {}), std::exchange(reply.reason, {})});
}

void TrackingRequest::Private::followRedirect()
{
    const QUrl from = url;
    const QUrl target = from.resolved(QUrl::fromEncoded(reply.location));
    if (++redirects > TrackingHttpClient::kMaxRedirects) {
        fail(u"Maximum number of redirections (%1) exceeded"_s.arg(TrackingHttpClient::kMaxRedirects));
        return;
    }
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        fail(u"Сервис перенаправил запрос по недопустимому адресу."_s);
        return;
    }
    // Never from an encrypted address to a plain one.
    if (from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && scheme == u"http"_s) {
        fail(u"Сервис перенаправил запрос с защищённого адреса (https) на незащищённый (http); "
             "переход отклонён."_s);
        return;
    }
    send(target);
}

void TrackingHttpClient::Private::finishDone()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        TrackingRequest::Private *request = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request);
        // May emit, and a slot may start the next request or end this one.
        if (request)
            request->transferDone(result);
    }
}

TrackingRequest::TrackingRequest(TrackingHttpClient &client, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, client))
{
    connect(&d->stallTimer, &QTimer::timeout, this, [this] {
        const auto quiet = std::chrono::steady_clock::now() - d->lastProgress;
        if (quiet < d->client.transferTimeout()) {
            d->stallTimer.start(std::chrono::ceil<std::chrono::milliseconds>(d->client.transferTimeout() - quiet));
            return;
        }
        const auto seconds = std::chrono::duration<double>(d->client.transferTimeout()).count();
        if (d->route.kind != ProxyRoute::Direct && d->reply.status == 0)
            d->fail(u"Прокси-сервер %1 недоступен: за %2 с не пришло ни одного байта ответа."_s
                        .arg(d->route.name).arg(seconds));
        else
            d->fail(u"Сервис не отвечает: за %1 с не пришло ни одного байта ответа."_s.arg(seconds));
    });
    connect(&d->deadlineTimer, &QTimer::timeout, this, [this] {
        const auto seconds = std::chrono::duration<double>(d->client.checkDeadline()).count();
        d->fail(u"Сервис отвечает слишком медленно: проверка не закончилась за %1 с."_s.arg(seconds));
    });
}

TrackingRequest::~TrackingRequest()
{
    d->detach();
}

bool TrackingRequest::isRunning() const
{
    return d->state != Private::State::Idle;
}

void TrackingRequest::get(const QUrl &url)
{
    Q_ASSERT(d->state == Private::State::Idle);
    ++d->generation;
    d->state = Private::State::Transferring;
    d->redirects = 0;
    if (const auto error = d->client.configurationError()) {
        d->failLater(*error);
        return;
    }
    d->deadlineTimer.start(d->client.checkDeadline());
    d->send(url);
}

void TrackingRequest::cancel()
{
    if (d->state == Private::State::Idle)
        return;
    d->detach();
    d->deadlineTimer.stop();
    d->body.clear();
    d->state = Private::State::Idle;
    ++d->generation;
    emit requestCancelled();
}
