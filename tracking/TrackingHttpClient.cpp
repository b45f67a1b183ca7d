#include "TrackingHttpClient.h"

#include "ExchangeEngine.h"
#include "ExchangeModule.h"
#include "TransferFailure.h"

#include <QSet>
#include <QTimer>

#include <algorithm>
#include <array>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// Whether the next of several routes is tried after this failure: the proxy
// (or the service, directly) could not be reached at all, so nothing was
// asked of the service yet.
bool triesNextRoute(const TransferFailure &f, const ProxyRoute &route)
{
    if (f.replyStarted)
        return false;
    switch (f.code) {
    case TransferError::Connect:
        return true;
    case TransferError::ResolveProxy:
    case TransferError::ProxyRefused:
        return route.kind != ProxyRoute::Direct;
    case TransferError::ResolveHost:
        return route.kind == ProxyRoute::Direct;
    default:
        return false;
    }
}

QString hostAndPort(const QUrl &url)
{
    const QString host = url.host().contains(u':') ? u'[' + url.host() + u']' : url.host();
    return url.port() > 0 ? host + u':' + QString::number(url.port()) : host;
}

constexpr std::array kRedirectStatuses = {301, 302, 303, 305, 307, 308};

// Host takes a name or an address only; people often write the proxy as a
// browser shows it ("http://proxy:3128"), which no name lookup can find.
// An IPv6 address has several colons, with or without its brackets.
bool hostLooksLikeAnAddress(const QString &value)
{
    const QString host = value.trimmed();
    if (host.contains(u"://"_s) || host.contains(u'/') || host.contains(u'@'))
        return true;
    if (host.startsWith(u'['))
        return !host.endsWith(u']');
    return host.count(u':') == 1;
}

} // namespace

// ---------------------------------------------------------------------------
// The client: a session of the exchange module, opened with the first request.

struct TrackingHttpClient::Private
{
    // The module, and with it libcurl and OpenSSL, starts with the first
    // request (or once the window has shown its first frame), not with the
    // program: nothing of it is needed for the first frame.
    std::optional<QString> start();

    std::unique_ptr<ExchangeSession> session;
    QByteArray trustedPem;
    // Every request made on this client and not yet destroyed.
    QSet<TrackingRequest::Private *> requests;
    // The sign-in scheme each proxy asked for, so that later requests to it
    // sign in with their first try.
    QHash<QByteArray, unsigned long> proxySchemes;
};

std::optional<QString> TrackingHttpClient::Private::start()
{
    if (session)
        return std::nullopt;
    QString error;
    ExchangeEngine *engine = exchangeEngine(&error);
    if (!engine)
        return error;
    session = engine->openSession(error);
    if (!session)
        return libraryFailureMessage(error);
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// One request: a transfer of the session that carries one hop at a time.

struct TrackingRequest::Private
{
    enum class State { Idle, Routing, Transferring, Failing };

    Private(TrackingRequest &q, TrackingHttpClient &client);

    void hop(const QUrl &url);
    void sendVia(const ProxyRoutes &routes);
    // fallback: the schemes of a fallback from Negotiate; keepsScheme: the
    // proxy offered no Negotiate, so what the fallback signs in with is kept.
    void send(unsigned long fallback = 0, bool keepsScheme = false);
    unsigned long loggedOnSchemes() const;
    bool signsInThroughSspi() const;
    unsigned long passwordSchemes() const;
    // After a 407 to Negotiate that did not work (no ticket, or one the
    // proxy refused): sends once more with the other schemes the proxy
    // offered that the route can sign in with. False when there are none.
    bool fallBackFromNegotiate(unsigned long offered);
    QString signInMessage(unsigned long offered, const QStringList &challenges) const;
    void detach();
    // The client is going: leave its session and end what runs.
    void orphan();
    void failLater(const QString &message);
    void fail(const QString &message);
    void transferDone(ExchangeResult result);
    void replied(ExchangeReply reply);
    void followRedirect(const ExchangeReply &reply);
    void onStall();

    TrackingRequest &q;
    TrackingHttpClient *client;
    std::unique_ptr<ExchangeTransfer> transfer;
    State state = State::Idle;
    QUrl url;
    ProxyRoutes routes;
    qsizetype routeIndex = 0;
    ProxyRoute route;
    QList<RouteAttempt> attempts;
    unsigned long authWanted = 0;
    // This hop is the fallback from Negotiate; what it signed in with is
    // kept when the proxy did not offer Negotiate at all.
    bool fellBack = false;
    bool keepsFallback = false;
    // This hop asks for Negotiate as the logged-on user though the route
    // has a name and password (through SSPI, see send()).
    bool negotiateAsLoggedOn = false;
    // Why the route's credentials are kept back, for when the proxy asks.
    std::optional<QString> withheld;
    int redirects = 0;
    quint64 generation = 0;
    // Armed once per hop; the exchange only notes the time of the last
    // progress, which is far cheaper than restarting a timer for each piece.
    QTimer stallTimer;
    std::chrono::steady_clock::time_point lastProgress;
    QTimer deadlineTimer;
};

TrackingRequest::Private::Private(TrackingRequest &q, TrackingHttpClient &client)
    : q(q)
    , client(&client)
{
    stallTimer.setSingleShot(true);
    deadlineTimer.setSingleShot(true);
}

void TrackingRequest::Private::hop(const QUrl &target)
{
    url = target;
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
    routes = answer.isEmpty() ? ProxyRoutes{ProxyRoute{}} : client->router().reachableFirst(answer);
    routeIndex = 0;
    attempts.clear();
    send();
}

unsigned long TrackingRequest::Private::loggedOnSchemes() const
{
    return client && client->d->session ? client->d->session->singleSignOnSchemes() : 0;
}

// Only SSPI (Windows) signs in to NTLM as the logged-on user.
bool TrackingRequest::Private::signsInThroughSspi() const
{
    return (loggedOnSchemes() & ProxyAuth::Ntlm) != 0;
}

// With a name and password, Negotiate goes along where GSS-API does it
// (Linux): it takes the user's ticket whatever the name, so a proxy that
// offers Negotiate gets the ticket, never the password in Basic. SSPI would
// sign in to Negotiate with the name and password given; there the
// logged-on user is asked for first (send()).
unsigned long TrackingRequest::Private::passwordSchemes() const
{
    return ProxyAuth::PasswordSchemes | (signsInThroughSspi() ? 0 : loggedOnSchemes() & ProxyAuth::Negotiate);
}

void TrackingRequest::Private::send(unsigned long fallback, bool keepsScheme)
{
    route = routes.at(routeIndex);
    fellBack = fallback != 0;
    if (!transfer) {
        if (const auto error = client->d->start()) {
            failLater(*error);
            return;
        }
        transfer = client->d->session->newTransfer([this](ExchangeResult result) { transferDone(std::move(result)); });
    }
    ExchangeHop hop;
    hop.url = url.toEncoded();
    hop.proxy = route.curlProxy;
    hop.trustedPem = client->d->trustedPem;
    hop.userAgent = TrackingHttpClient::kUserAgent.data();
    hop.maxBodySize = TrackingHttpClient::kMaxBodySize;
    // The password, or the logged-on user's sign-in, goes only to a proxy
    // that asks for it, never in clear unless it asked for Basic; a proxy
    // that asked once gets it with the first try from then on. Credentials
    // that would not arrive as they are are never sent: a proxy that does
    // not ask needs none.
    withheld = route.userName.isEmpty() ? std::nullopt
                                        : unsendableCredentialsMessage(route, client->d->session->decodesEscapedNul());
    const unsigned long schemes = route.kind == ProxyRoute::Direct || withheld ? 0
        : route.userName.isEmpty()                                          ? loggedOnSchemes()
                                                                            : passwordSchemes();
    const unsigned long stored = client->d->proxySchemes.value(route.curlProxy);
    const unsigned long remembered = stored & schemes;
    // Through SSPI a route with a name and password asks first for
    // Negotiate as the logged-on user (a domain desk's Windows sign-in), as
    // Linux's GSS-API does whatever the name; the password goes after that,
    // in a scheme that takes it, unless the proxy took one before.
    keepsFallback = keepsScheme;
    negotiateAsLoggedOn = fallback == 0 && schemes != 0 && !route.userName.isEmpty() && remembered == 0
        && signsInThroughSspi() && (loggedOnSchemes() & ProxyAuth::Negotiate);
    authWanted = fallback != 0       ? fallback
        : negotiateAsLoggedOn        ? (stored == ProxyAuth::Negotiate ? stored : ProxyAuth::Negotiate | ProxyAuth::Only)
        : schemes == 0               ? 0
        : remembered != 0            ? remembered
                                     : schemes | ProxyAuth::Only;
    if (authWanted != 0) {
        if (!negotiateAsLoggedOn) {
            hop.proxyUserName = route.userName;
            hop.proxyPassword = route.password;
        }
        hop.proxyAuth = authWanted;
    }
    if (const auto error = transfer->start(hop)) {
        failLater(libraryFailureMessage(*error));
        return;
    }
    state = State::Transferring;
    lastProgress = std::chrono::steady_clock::now();
}

void TrackingRequest::Private::detach()
{
    if (transfer)
        transfer->stop();
}

void TrackingRequest::Private::orphan()
{
    // Before the session it belongs to.
    transfer.reset();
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
    emit q.requestError(message);
}

void TrackingRequest::Private::transferDone(ExchangeResult result)
{
    switch (result.kind) {
    case ExchangeResult::BodyTooLarge:
        fail(bodyTooLargeMessage(TrackingHttpClient::kMaxBodySize));
        return;
    case ExchangeResult::LibraryFailure:
        fail(libraryFailureMessage(result.libraryError));
        return;
    case ExchangeResult::Failed:
        break;
    case ExchangeResult::Replied:
        replied(std::move(result.reply));
        return;
    }
    TransferFailure &f = result.failure;
    f.service = hostAndPort(url);
    if (f.connectCode == 407 && withheld) {
        fail(*withheld);
        return;
    }
    if (f.connectCode == 407 && f.proxyAuthOffered != 0 && !f.replyStarted && route.kind != ProxyRoute::Direct) {
        client->d->proxySchemes.remove(route.curlProxy);
        if (!fallBackFromNegotiate(f.proxyAuthOffered))
            fail(signInMessage(f.proxyAuthOffered, {}));
        return;
    }
    if (routes.size() > 1 && triesNextRoute(f, route)) {
        client->router().markUnreachable(route);
        attempts.append({routeAttemptName(route), routeAttemptReason(f, route)});
        if (++routeIndex < routes.size()) {
            send();
            return;
        }
        fail(noRouteMessage(attempts));
        return;
    }
    fail(transferFailureMessage(f, route));
}

void TrackingRequest::Private::replied(ExchangeReply reply)
{
    // What a fallback from Negotiate signed in with is not kept: the next
    // check looks for the ticket again.
    if (authWanted != 0) {
        if (reply.status == 407)
            client->d->proxySchemes.remove(route.curlProxy);
        else if (!fellBack || keepsFallback) {
            // A scheme sent alone goes unasked: the reply offers none.
            const unsigned long picked = reply.proxyAuthPicked != 0 ? reply.proxyAuthPicked
                : keepsFallback                                     ? authWanted
                                                                    : 0;
            if (picked != 0)
                client->d->proxySchemes.insert(route.curlProxy, picked);
        }
    }
    if (reply.status == 407 && route.kind != ProxyRoute::Direct) {
        // libcurl answers only a scheme it was offered; it sends Basic
        // unasked once the proxy is known to take it.
        const bool bare = reply.proxyAuthOffered == 0 && reply.proxyChallenges.isEmpty()
            && authWanted != ProxyAuth::Basic;
        if (!withheld && !bare && fallBackFromNegotiate(reply.proxyAuthOffered))
            return;
        fail(withheld ? *withheld
             : bare   ? proxyNamesNoSchemeMessage(route)
                      : signInMessage(reply.proxyAuthOffered, reply.proxyChallenges));
        return;
    }
    if (std::find(kRedirectStatuses.begin(), kRedirectStatuses.end(), reply.status) != kRedirectStatuses.end()
        && !reply.location.isNull()) {
        followRedirect(reply);
        return;
    }
    // A proxy that speaks for itself (its own error page) is not the service;
    // what it passed on is, and the messages say which way it came.
    const bool proxied = route.kind != ProxyRoute::Direct;
    if (proxied
        && madeByProxy({reply.status, reply.connectCode, url.scheme() == u"https"_s, reply.squidError,
                        reply.proxyStatus})) {
        fail(proxyReplyMessage(route, reply.status, reply.reason));
        return;
    }
    stallTimer.stop();
    deadlineTimer.stop();
    state = State::Idle;
    emit q.requestCompleted(HttpResponse{reply.status, std::move(reply.contentType), std::move(reply.body),
                                         std::move(reply.reason), proxied ? route.name : QString()});
}

bool TrackingRequest::Private::fallBackFromNegotiate(unsigned long offered)
{
    if (fellBack || !(authWanted & ProxyAuth::Negotiate) || !((offered & ProxyAuth::Negotiate) || negotiateAsLoggedOn))
        return false;
    const unsigned long rest = offered & ~ProxyAuth::Negotiate
        & (route.userName.isEmpty() ? loggedOnSchemes() : ProxyAuth::PasswordSchemes);
    if (rest == 0)
        return false;
    send(rest, !(offered & ProxyAuth::Negotiate));
    return true;
}

QString TrackingRequest::Private::signInMessage(unsigned long offered, const QStringList &challenges) const
{
    // Through SSPI Negotiate goes as the logged-on user, the rest with the password.
    const unsigned long signsInWith
        = passwordSchemes() | (signsInThroughSspi() ? loggedOnSchemes() & ProxyAuth::Negotiate : 0);
    return proxyAuthenticationMessage(route, offered, signsInWith, loggedOnSchemes(), challenges);
}

void TrackingRequest::Private::followRedirect(const ExchangeReply &reply)
{
    const QUrl from = url;
    const QUrl target = reply.redirectUrl.isNull() ? QUrl() : QUrl::fromEncoded(reply.redirectUrl);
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
    const bool transferring = state == State::Transferring && transfer;
    const ExchangeProgress progress = transferring ? transfer->progress() : ExchangeProgress{};
    const auto last = transferring ? std::max(lastProgress, progress.lastActivity) : lastProgress;
    const auto quiet = std::chrono::steady_clock::now() - last;
    const auto limit = client ? client->transferTimeout() : TrackingHttpClient::kDefaultTransferTimeout;
    if (quiet < limit) {
        stallTimer.start(std::chrono::ceil<std::chrono::milliseconds>(limit - quiet));
        return;
    }
    Stall stall;
    stall.limit = limit;
    stall.waitingForRoute = state == State::Routing;
    if (stall.waitingForRoute && client)
        stall.script = client->router().proxyScript(url);
    if (transferring) {
        stall.connected = progress.connected;
        stall.requestSent = progress.requestSent;
        stall.connectCode = progress.connectCode;
        stall.tunnel = url.scheme() == u"https"_s && route.kind != ProxyRoute::Direct;
        stall.replyStarted = progress.replyStarted;
        stall.received = progress.received;
        // A proxy of the list that cannot be reached gives way to the next.
        if (!stall.connected && routeIndex + 1 < routes.size()) {
            detach();
            client->router().markUnreachable(route);
            attempts.append({routeAttemptName(route), notConnectedWithinReason(limit)});
            ++routeIndex;
            send();
            stallTimer.start(limit);
            return;
        }
    }
    fail(stallMessage(stall, route, hostAndPort(url)));
}

TrackingHttpClient::TrackingHttpClient(QObject *parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
    , m_router(new ProxyRouter(this))
{
}

TrackingHttpClient::~TrackingHttpClient()
{
    // Requests may outlive the client: they drop their transfers before the
    // session goes.
    for (TrackingRequest::Private *request : QSet(d->requests))
        request->orphan();
    d->requests.clear();
}

std::optional<QString> TrackingHttpClient::loadExchange()
{
    QString error;
    if (!exchangeEngine(&error))
        return error;
    return std::nullopt;
}

void TrackingHttpClient::setProxySettings(const TProxySettings &settings)
{
    m_router->setProxySettings(settings);
    m_cutConfigKeys.clear();
}

ProxyFileSettings TrackingHttpClient::applyConfigFile(const QString &path)
{
    ProxyFileSettings settings = loadProxySettings(path);
    if (settings.enabled) {
        setProxySettings(settings.record);
        m_cutConfigKeys = settings.cutKeys;
    }
    return settings;
}

void TrackingHttpClient::setTrustedCertificates(const QByteArray &pem)
{
    d->trustedPem = pem;
}

std::optional<QString> TrackingHttpClient::configurationError() const
{
    const TProxySettings &proxy = m_router->proxySettings();
    if (proxy.host.isEmpty())
        return std::nullopt;
    if (hostLooksLikeAnAddress(proxy.host))
        return proxyHostFormatMessage(proxy.host.trimmed());
    if (proxy.port < 1 || proxy.port > 65535)
        return portOutOfRangeMessage(proxy.port);
    // The Windows client would send the cut value, and the proxy would
    // reject it as a wrong name or password.
    if (!m_cutConfigKeys.isEmpty())
        return cutConfigValueMessage(m_cutConfigKeys.first());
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
        d->transfer.reset();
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
    d->detach();
    d->stallTimer.stop();
    d->deadlineTimer.stop();
    d->state = Private::State::Idle;
    ++d->generation;
    emit requestCancelled();
}
