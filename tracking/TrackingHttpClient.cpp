#include "TrackingHttpClient.h"

#include "TransferFailure.h"

#include <QPointer>
#include <QSet>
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

CURLcode initialiseCurlOnce()
{
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    return result;
}

QString hostAndPort(const QUrl &url)
{
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return url.port() > 0 ? host + u':' + QString::number(url.port()) : host;
}

// The schemes we sign in to a proxy with, once it asks: never Negotiate,
// which needs a Kerberos ticket the program has no way to get.
constexpr unsigned long kProxyAuthSchemes = CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM;

// libcurl's own preference among the schemes a proxy offered.
unsigned long pickedScheme(unsigned long offered)
{
    for (unsigned long scheme : {CURLAUTH_DIGEST, CURLAUTH_NTLM, CURLAUTH_BASIC}) {
        if (offered & scheme)
            return scheme;
    }
    return 0;
}

constexpr std::array kRedirectStatuses = {301, 302, 303, 305, 307, 308};

// The first header of that name in the last reply, or a null array.
QByteArray headerValue(CURL *easy, const char *name)
{
    curl_header *header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return {};
    return QByteArray(header->value ? header->value : "");
}

QStringList challengeNames(CURL *easy)
{
    QStringList names;
    for (size_t i = 0;; ++i) {
        curl_header *header = nullptr;
        if (curl_easy_header(easy, "Proxy-Authenticate", i, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
            break;
        const QString scheme = QString::fromLatin1(QByteArray(header->value).trimmed().split(' ').value(0));
        if (!scheme.isEmpty() && !names.contains(scheme))
            names << scheme;
        if (i + 1 >= header->amount)
            break;
    }
    return names;
}

// An error page of the proxy rather than the service's answer: squid marks
// its own; any other refusal that is not a JSON object counts too.
bool madeByProxy(CURL *easy, int status, const QByteArray &body)
{
    if (status < 400)
        return false;
    if (!headerValue(easy, "X-Squid-Error").isNull())
        return true;
    const QByteArray text = body.trimmed();
    return !text.startsWith('{') && !text.startsWith("\xef\xbb\xbf{");
}

} // namespace

// ---------------------------------------------------------------------------
// The client: one libcurl multi handle driven by Qt's event loop.

struct TrackingHttpClient::Private
{
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    explicit Private(TrackingHttpClient &q);
    ~Private();

    // libcurl (and with it OpenSSL) starts with the first request, not with
    // the window: nothing of it is needed for the first frame.
    std::optional<QString> start();

    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *clientp, void *socketp);
    static int onTimer(CURLM *multi, long timeoutMs, void *clientp);
    void watch(curl_socket_t socket, int what, SocketWatch *watch);
    void socketAction(curl_socket_t socket, int events);
    void finishDone();

    TrackingHttpClient &q;
    ShareHandle share;
    MultiHandle multi;
    QTimer timer;
    QByteArray trustedPem;
    // Every request made on this client and not yet destroyed.
    QSet<TrackingRequest::Private *> requests;
    // The sign-in scheme each proxy asked for, so that later requests to it
    // sign in with their first try.
    QHash<QByteArray, unsigned long> proxySchemes;
    // Expires with the client: a slot may destroy it while we deliver.
    std::shared_ptr<char> alive = std::make_shared<char>();
};

TrackingHttpClient::Private::Private(TrackingHttpClient &q)
    : q(q)
{
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &q, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
}

std::optional<QString> TrackingHttpClient::Private::start()
{
    if (multi)
        return std::nullopt;
    if (const CURLcode result = initialiseCurlOnce(); result != CURLE_OK)
        return libraryFailureMessage(QString::fromUtf8(curl_easy_strerror(result)));
    share.reset(curl_share_init());
    multi.reset(curl_multi_init());
    if (!share || !multi) {
        multi.reset();
        share.reset();
        return libraryFailureMessage(u"не удалось создать обработчик запросов"_s);
    }
    // One thread uses the share, so it needs no locks.
    curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
    curl_multi_setopt(multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERFUNCTION, &Private::onTimer);
    curl_multi_setopt(multi.get(), CURLMOPT_TIMERDATA, this);
    return std::nullopt;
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

// ---------------------------------------------------------------------------
// One request: an easy handle that carries one hop at a time.

struct TrackingRequest::Private
{
    enum class State { Idle, Routing, Transferring, Failing };

    Private(TrackingRequest &q, TrackingHttpClient &client);

    static size_t onBody(char *data, size_t size, size_t count, void *userp);
    static size_t onHeader(char *data, size_t size, size_t count, void *userp);

    void hop(const QUrl &url);
    void sendVia(const ProxyRoutes &routes);
    void send();
    bool configureOnce();
    void configure();
    void detach();
    // The client is going: leave its handles and end what runs.
    void orphan();
    void failLater(const QString &message);
    void fail(const QString &message);
    void transferDone(CURLcode result);
    void followRedirect();
    void onStall();
    TransferFailure describeFailure(CURLcode result);

    TrackingRequest &q;
    TrackingHttpClient *client;
    EasyHandle easy;
    State state = State::Idle;
    bool inMulti = false;
    QUrl url;
    ProxyRoutes routes;
    qsizetype routeIndex = 0;
    ProxyRoute route;
    QList<RouteAttempt> attempts;
    unsigned long authWanted = 0;
    int status = 0;
    QByteArray reason;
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
    , client(&client)
{
    stallTimer.setSingleShot(true);
    deadlineTimer.setSingleShot(true);
}

size_t TrackingRequest::Private::onBody(char *data, size_t size, size_t count, void *userp)
{
    auto *d = static_cast<Private *>(userp);
    const qsizetype n = static_cast<qsizetype>(size * count);
    d->lastProgress = std::chrono::steady_clock::now();
    // The bytes come decoded when the body was compressed: the cap is on
    // what we would hold, so a small compressed bomb stops here too.
    if (d->body.size() + n > TrackingHttpClient::kMaxBodySize) {
        d->failure = bodyTooLargeMessage(TrackingHttpClient::kMaxBodySize);
        return CURL_WRITEFUNC_ERROR;
    }
    d->body.append(data, n);
    return size * count;
}

// Only the status line: libcurl keeps the headers themselves, but not the
// reason phrase.
size_t TrackingRequest::Private::onHeader(char *data, size_t size, size_t count, void *userp)
{
    auto *d = static_cast<Private *>(userp);
    d->lastProgress = std::chrono::steady_clock::now();
    const QByteArrayView line = QByteArrayView(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new reply (after an interim 1xx or a 407, say) starts afresh.
        d->body.clear();
        d->reason.clear();
        d->status = QByteArrayView(line.toByteArray().split(' ').value(1)).toInt();
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        if (reasonAt > 0)
            d->reason = line.sliced(reasonAt + 1).toByteArray();
    }
    return size * count;
}

bool TrackingRequest::Private::configureOnce()
{
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_PRIVATE, this);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText.data());
    // Only the web's two schemes, whatever an address names. Redirects are
    // followed by our code (FOLLOWLOCATION stays off): each hop is asked of
    // the proxy configuration on its own, and https never falls to http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, TrackingHttpClient::kUserAgent.data());
    // A service may compress its replies; libcurl undoes gzip and deflate.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // Cookies in memory only, in the share: every request of the client
    // sees what any earlier reply set.
    curl_easy_setopt(h, CURLOPT_SHARE, client->d->share.get());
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
    return true;
}

void TrackingRequest::Private::configure()
{
    CURL *h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, url.toEncoded().constData());
    if (!client->d->trustedPem.isEmpty()) {
        curl_blob blob{client->d->trustedPem.data(), static_cast<size_t>(client->d->trustedPem.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // The proxy is always named, empty for a direct connection, so that
    // libcurl never picks one of its own from http_proxy.
    curl_easy_setopt(h, CURLOPT_PROXY, route.curlProxy.constData());
    if (route.userName.isEmpty()) {
        authWanted = 0;
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
        curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
        return;
    }
    // With several schemes allowed, libcurl asks without credentials and
    // answers a 407 in the scheme the proxy offered: the password goes only
    // to a proxy that wants it, never in clear unless it asked for Basic.
    // A proxy that asked once gets them with the first try from then on.
    authWanted = client->d->proxySchemes.value(route.curlProxy, kProxyAuthSchemes);
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(authWanted));
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, route.userName.toUtf8().constData());
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, route.password.toUtf8().constData());
}

void TrackingRequest::Private::hop(const QUrl &target)
{
    url = target;
    body.clear();
    failure.reset();
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        failLater(unsupportedAddressMessage(target));
        return;
    }
    state = State::Routing;
    client->router().resolve(target, &q, [this, g = generation](const ProxyRoutes &answer) {
        if (g == generation && state == State::Routing)
            sendVia(answer);
    });
}

void TrackingRequest::Private::sendVia(const ProxyRoutes &answer)
{
    routes = answer.isEmpty() ? ProxyRoutes{ProxyRoute{}} : answer;
    routeIndex = 0;
    attempts.clear();
    send();
}

void TrackingRequest::Private::send()
{
    route = routes.at(routeIndex);
    status = 0;
    reason.clear();
    body.clear();
    failure.reset();
    errorText[0] = '\0';
    if (!easy) {
        if (const auto error = client->d->start()) {
            failLater(*error);
            return;
        }
        easy.reset(curl_easy_init());
        if (!easy) {
            failLater(libraryFailureMessage(u"не удалось создать запрос"_s));
            return;
        }
        configureOnce();
    }
    configure();
    if (const CURLMcode added = curl_multi_add_handle(client->d->multi.get(), easy.get()); added != CURLM_OK) {
        failLater(libraryFailureMessage(QString::fromUtf8(curl_multi_strerror(added))));
        return;
    }
    state = State::Transferring;
    inMulti = true;
    lastProgress = std::chrono::steady_clock::now();
}

void TrackingRequest::Private::detach()
{
    if (inMulti) {
        inMulti = false;
        curl_multi_remove_handle(client->d->multi.get(), easy.get());
    }
}

void TrackingRequest::Private::orphan()
{
    detach();
    // Before the share it uses.
    easy.reset();
    client = nullptr;
    if (state != State::Idle)
        failLater(clientGoneMessage());
}

void TrackingRequest::Private::failLater(const QString &message)
{
    detach();
    state = State::Failing;
    stallTimer.stop();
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
    stallTimer.stop();
    deadlineTimer.stop();
    state = State::Idle;
    body.clear();
    emit q.requestError(message);
}

TransferFailure TrackingRequest::Private::describeFailure(CURLcode result)
{
    TransferFailure f;
    f.code = result;
    long osErrno = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    f.osErrno = static_cast<int>(osErrno);
    curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &f.connectCode);
    f.replyStarted = status > 0;
    f.received = body.size();
    curl_off_t length = -1;
    curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
        f.announced = length;
    f.service = hostAndPort(url);
    f.detail = QString::fromUtf8(errorText[0] ? errorText.data() : curl_easy_strerror(result)).trimmed();
    return f;
}

void TrackingRequest::Private::transferDone(CURLcode result)
{
    detach();
    if (failure) {
        fail(*std::exchange(failure, std::nullopt));
        return;
    }
    if (result != CURLE_OK) {
        const TransferFailure f = describeFailure(result);
        if (routes.size() > 1 && triesNextRoute(f, route)) {
            attempts.append({routeAttemptName(route), routeAttemptReason(f, route)});
            if (++routeIndex < routes.size()) {
                send();
                return;
            }
            fail(noRouteMessage(attempts));
            return;
        }
        fail(transferFailureMessage(f, route));
        return;
    }

    long code = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    if (authWanted != 0) {
        long offered = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
        const unsigned long picked = pickedScheme(static_cast<unsigned long>(offered) & authWanted);
        if (status == 407)
            client->d->proxySchemes.remove(route.curlProxy);
        else if (picked != 0)
            client->d->proxySchemes.insert(route.curlProxy, picked);
    }
    if (status == 407 && route.kind != ProxyRoute::Direct) {
        long offered = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
        fail(proxyAuthenticationMessage(route, static_cast<unsigned long>(offered), kProxyAuthSchemes,
                                        challengeNames(easy.get())));
        return;
    }
    if (std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), status) != kRedirectStatuses.end()
        && !headerValue(easy.get(), "Location").isNull()) {
        followRedirect();
        return;
    }
    // A proxy that speaks for itself (its own error page) is not the service.
    if (route.kind != ProxyRoute::Direct && url.scheme() == u"http"_s && madeByProxy(easy.get(), status, body)) {
        fail(proxyReplyMessage(route, status, reason));
        return;
    }
    stallTimer.stop();
    deadlineTimer.stop();
    state = State::Idle;
    emit q.requestCompleted(HttpResponse{status, headerValue(easy.get(), "Content-Type"), std::exchange(body, {}),
                                         std::exchange(reason, {})});
}

void TrackingRequest::Private::followRedirect()
{
    const QUrl from = url;
    char *location = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &location);
    const QUrl target = location ? QUrl::fromEncoded(QByteArray(location)) : QUrl();
    if (++redirects > TrackingHttpClient::kMaxRedirects) {
        fail(redirectLimitMessage(TrackingHttpClient::kMaxRedirects));
        return;
    }
    const QString scheme = target.scheme().toLower();
    if (!target.isValid() || (scheme != u"http"_s && scheme != u"https"_s)) {
        fail(badRedirectMessage());
        return;
    }
    // Never from an encrypted address to a plain one.
    if (from.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0 && scheme == u"http"_s) {
        fail(insecureRedirectMessage());
        return;
    }
    hop(target);
}

void TrackingRequest::Private::onStall()
{
    const auto quiet = std::chrono::steady_clock::now() - lastProgress;
    const auto limit = client ? client->transferTimeout() : TrackingHttpClient::kDefaultTransferTimeout;
    if (quiet < limit) {
        stallTimer.start(std::chrono::ceil<std::chrono::milliseconds>(limit - quiet));
        return;
    }
    Stall stall;
    stall.limit = limit;
    stall.waitingForRoute = state == State::Routing;
    if (state == State::Transferring && easy) {
        curl_off_t connected = 0, pretransfer = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &stall.connectCode);
        stall.connected = connected > 0;
        stall.requestSent = pretransfer > 0;
        stall.tunnel = url.scheme() == u"https"_s && route.kind != ProxyRoute::Direct;
        stall.replyStarted = status > 0;
        stall.received = body.size();
        // A proxy of the list that cannot be reached gives way to the next.
        if (!stall.connected && routeIndex + 1 < routes.size()) {
            detach();
            attempts.append({routeAttemptName(route), u"соединение не установлено за %1 с"_s.arg(
                                                          std::chrono::duration<double>(limit).count())});
            ++routeIndex;
            send();
            stallTimer.start(limit);
            return;
        }
    }
    fail(stallMessage(stall, route, hostAndPort(url)));
}

void TrackingHttpClient::Private::socketAction(curl_socket_t socket, int events)
{
    int running = 0;
    const CURLMcode result = curl_multi_socket_action(multi.get(), socket, events, &running);
    if (result != CURLM_OK) {
        const std::weak_ptr<char> guard = alive;
        const QString message = libraryFailureMessage(QString::fromUtf8(curl_multi_strerror(result)));
        for (TrackingRequest::Private *request : QSet(requests)) {
            if (guard.expired())
                return;
            if (requests.contains(request) && request->inMulti)
                request->fail(message);
        }
        return;
    }
    finishDone();
}

void TrackingHttpClient::Private::finishDone()
{
    const std::weak_ptr<char> guard = alive;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        TrackingRequest::Private *request = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &request);
        // May emit, and a slot may start the next request, end this one,
        // or destroy the client.
        if (request)
            request->transferDone(result);
        if (guard.expired())
            return;
    }
}

TrackingHttpClient::Private::~Private()
{
    multi.reset();
    share.reset();
}

TrackingHttpClient::TrackingHttpClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this))
    , m_router(new ProxyRouter(this))
{
}

TrackingHttpClient::~TrackingHttpClient()
{
    // Requests may outlive the client: they leave the multi handle and drop
    // their easy handles before the share and the multi handle go.
    for (TrackingRequest::Private *request : QSet(d->requests))
        request->orphan();
    d->requests.clear();
}

void TrackingHttpClient::setProxySettings(const TProxySettings &settings)
{
    m_proxy = settings;
    m_router->setProxySettings(settings);
}

void TrackingHttpClient::addTrustedCertificates(const QByteArray &pem)
{
    d->trustedPem += pem;
}

std::optional<QString> TrackingHttpClient::configurationError() const
{
    if (!m_proxy.host.isEmpty() && (m_proxy.port < 1 || m_proxy.port > 65535))
        return portOutOfRangeMessage(m_proxy.port);
    return std::nullopt;
}

TrackingRequest::TrackingRequest(TrackingHttpClient &client, QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>(*this, client))
{
    client.d->requests.insert(d.get());
    connect(&d->stallTimer, &QTimer::timeout, this, [this] { d->onStall(); });
    connect(&d->deadlineTimer, &QTimer::timeout, this, [this] {
        d->fail(deadlineMessage(d->client ? d->client->checkDeadline() : TrackingHttpClient::kDefaultCheckDeadline));
    });
}

TrackingRequest::~TrackingRequest()
{
    if (d->client) {
        d->detach();
        d->easy.reset();
        d->client->d->requests.remove(d.get());
    }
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
    if (!d->client) {
        d->failLater(clientGoneMessage());
        return;
    }
    if (const auto error = d->client->configurationError()) {
        d->failLater(*error);
        return;
    }
    d->deadlineTimer.start(d->client->checkDeadline());
    d->lastProgress = std::chrono::steady_clock::now();
    d->stallTimer.start(d->client->transferTimeout());
    d->hop(url);
}

void TrackingRequest::cancel()
{
    if (d->state == Private::State::Idle)
        return;
    if (d->client)
        d->detach();
    d->stallTimer.stop();
    d->deadlineTimer.stop();
    d->body.clear();
    d->state = Private::State::Idle;
    ++d->generation;
    emit requestCancelled();
}
