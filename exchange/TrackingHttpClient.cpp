#include "TrackingHttpClient.h"

#include "ExchangeEngine.h"
#include "ExchangeModule.h"
#include "IniFile.h"
#include "PeerAddress.h"
#include "ProxySignIn.h"
#include "KerberosServers.h"
#include "UserMessages.h"

#include <QFile>
#include <QRandomGenerator>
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

// The service as the messages name it: its port only when the address gives one.
QString hostAndPort(const QUrl &url)
{
    return url.port() > 0 ? hostPort(url.host(), url.port()) : bracketedHost(url.host());
}

// A sign-in with Kerberos held up this long inside libcurl was GSS-API (or
// SSPI) waiting on a Kerberos server: with one that answers it takes
// milliseconds.
constexpr std::chrono::seconds kKerberosSilence{5};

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

    ExchangeEngine *engine = nullptr; // the module's when null
    std::unique_ptr<ExchangeSession> session;
    QByteArray trustedPem;
    // Every request made on this client and not yet destroyed.
    QSet<TrackingRequest::Private *> requests;
    // What each proxy asked for and took, so that later requests to it sign
    // in with their first try (ProxySignIn.h): also over a new connection,
    // which libcurl's own Digest (state of an easy handle) would not do.
    struct ProxyMemory
    {
        unsigned long offered = 0;    // the schemes of its last challenge
        unsigned long remembered = 0; // the scheme that signed in last
        std::optional<DigestChallenge> digest;
        quint32 nonceCount = 0; // the uses of digest's nonce so far
    };
    QHash<QByteArray, ProxyMemory> proxies;
};

std::optional<QString> TrackingHttpClient::Private::start()
{
    if (session)
        return std::nullopt;
    QString error;
    ExchangeEngine *opener = engine ? engine : exchangeEngine(&error);
    if (!opener)
        return error;
    session = opener->openSession(error);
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
    // Before the check fails with failure because no proxy a proxy script
    // named could be reached: the script may have changed since it was read,
    // so the desktop is asked once more, afresh. False when it is not.
    bool askAfresh(const QString &failure);
    // answer: the sign-in that answers the challenge this check just got;
    // else the check's first request on the route.
    void send(std::optional<SignInChoice> answer = std::nullopt);
    unsigned long loggedOnSchemes() const;
    bool signsInThroughSspi() const;
    unsigned long passwordSchemes() const;
    // This hop's credentials went with its first request, unasked.
    bool sentUnasked() const;
    // After a 407: sends once more, answering the proxy's challenge, when
    // ProxySignIn says so. False when the sign-in failed.
    bool answerChallenge(unsigned long offered, const QList<QByteArray> &proxyAuthenticate);
    void rememberSignIn(const ExchangeReply &reply);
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
    ProxyRoutes answered; // as the router gave them
    ProxyRoutes routes;   // in the order they are tried
    bool askedAfresh = false;
    qsizetype routeIndex = 0;
    ProxyRoute route;
    QList<RouteAttempt> attempts;
    unsigned long authWanted = 0;
    // The hop carries our own Digest Proxy-Authorization.
    bool ownDigest = false;
    // The hop answers a challenge this check received.
    bool answering = false;
    // The schemes this check has failed with on the route.
    unsigned long refused = 0;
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
        if (g != generation || state != State::Routing)
            return;
        if (answer.isEmpty())
            failLater(client->router().lookupFailure(url));
        else
            sendVia(answer);
    });
}

bool TrackingRequest::Private::askAfresh(const QString &failure)
{
    const bool fromScript = std::any_of(answered.cbegin(), answered.cend(), [](const ProxyRoute &r) {
        return r.kind == ProxyRoute::SystemProxy;
    }) && !client->router().proxyScript(url).isEmpty();
    if (askedAfresh || !fromScript)
        return false;
    askedAfresh = true;
    state = State::Routing;
    client->router().resolveAfresh(url, &q, [this, g = generation, failure](const ProxyRoutes &answer) {
        if (g != generation || state != State::Routing)
            return;
        if (answer.isEmpty() || answer == answered)
            failLater(failure);
        else
            sendVia(answer);
    });
    return true;
}

void TrackingRequest::Private::sendVia(const ProxyRoutes &answer)
{
    answered = answer;
    routes = client->router().reachableFirst(answer);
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
// (Linux): it takes the user's ticket whatever the name. Through SSPI it
// goes as the logged-on user (ProxySignIn.cpp).
unsigned long TrackingRequest::Private::passwordSchemes() const
{
    return ProxyAuth::PasswordSchemes | (signsInThroughSspi() ? 0 : loggedOnSchemes() & ProxyAuth::Negotiate);
}

bool TrackingRequest::Private::sentUnasked() const
{
    return ownDigest || (authWanted != 0 && bestScheme(authWanted) == authWanted);
}

void TrackingRequest::Private::send(std::optional<SignInChoice> answer)
{
    route = routes.at(routeIndex);
    answering = answer.has_value();
    if (!answering)
        refused = 0;
    if (!transfer) {
        if (const auto error = client->d->start()) {
            failLater(*error);
            return;
        }
        transfer = client->d->session->newTransfer([this](ExchangeResult result) { transferDone(std::move(result)); });
    }
    if (const auto unusable = unusableProxyMessage(route, client->d->session->speaksTlsToProxies())) {
        failLater(*unusable);
        return;
    }
    ExchangeHop hop;
    hop.url = url.toEncoded();
    hop.proxy = route.curlProxy;
    hop.trustedPem = client->d->trustedPem;
    if (proxyOverTls(route))
        hop.proxyCaFile = QFile::encodeName(qEnvironmentVariable(kProxyCaVariable));
    hop.userAgent = TrackingHttpClient::kUserAgent.data();
    hop.maxBodySize = TrackingHttpClient::kMaxBodySize;
    // Credentials that would not arrive as they are are never sent: a proxy
    // that does not ask needs none.
    withheld = route.userName.isEmpty() ? std::nullopt
                                        : unsendableCredentialsMessage(route, client->d->session->decodesEscapedNul());
    SignInChoice signIn;
    TrackingHttpClient::Private::ProxyMemory *memory
        = route.kind == ProxyRoute::Direct ? nullptr : &client->d->proxies[route.curlProxy];
    if (answer)
        signIn = *answer;
    else if (memory && !withheld) {
        SignInSituation situation;
        situation.password = !route.userName.isEmpty();
        situation.loggedOn = loggedOnSchemes();
        situation.remembered = memory->remembered;
        situation.offered = memory->offered;
        signIn = chooseSignIn(situation);
    }
    authWanted = signIn.schemes;
    ownDigest = authWanted == ProxyAuth::Digest && memory && memory->digest && !route.userName.isEmpty();
    if (ownDigest) {
        // As libcurl writes the request line's target into Digest: the
        // path, or host:port for the tunnel's CONNECT.
        const bool tunnel = url.scheme().compare(u"https"_s, Qt::CaseInsensitive) == 0;
        QByteArray uri = tunnel ? hostPort(url.host(), url.port(443)).toUtf8()
                                : url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (!tunnel && !uri.startsWith('/'))
            uri.prepend('/');
        const QByteArray cnonce = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        hop.proxyAuthorization = digestAuthorization(*memory->digest, route.userName, route.password,
                                                     tunnel ? "CONNECT" : "GET", uri, ++memory->nonceCount, cnonce);
    } else if (authWanted != 0) {
        if (!signIn.asLoggedOnUser) {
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
    const bool signInFailed = (result.kind == ExchangeResult::Replied && result.reply.status == 407)
        || (result.kind == ExchangeResult::Failed && result.failure.code == TransferError::SignIn);
    // MIT Kerberos's KRB5_KDC_UNREACH, which GSS-API words this way.
    const bool kdcUnreachable = result.signInTrouble.contains(u"Cannot contact any KDC"_s);
    const bool waitedOnKdc = result.libraryBusy >= kKerberosSilence;
    if (signInFailed && (authWanted & ProxyAuth::Negotiate) && route.kind != ProxyRoute::Direct
        && (waitedOnKdc || kdcUnreachable)) {
        fail(kerberosServerMessage(route, kerberosServers(),
                                   waitedOnKdc ? std::optional<std::chrono::milliseconds>(
                                                     std::chrono::round<std::chrono::seconds>(result.libraryBusy))
                                               : std::nullopt));
        return;
    }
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
        if (!answerChallenge(f.proxyAuthOffered, f.proxyAuthenticate))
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
        if (!askAfresh(noRouteMessage(attempts)))
            fail(noRouteMessage(attempts));
        return;
    }
    QString message = transferFailureMessage(f, route);
    if (route.kind == ProxyRoute::Direct && !f.replyStarted) {
        if (const QString script = client->router().proxyScript(url); !script.isEmpty())
            message += u' ' + scriptChoseDirectNote(script);
    }
    if (!triesNextRoute(f, route) || !askAfresh(message))
        fail(message);
}

void TrackingRequest::Private::replied(ExchangeReply reply)
{
    if (reply.status == 407 && route.kind != ProxyRoute::Direct) {
        // libcurl answers only a scheme it was offered: a 407 that names
        // none, to a request that sent nothing unasked, got nothing.
        const bool bare = reply.proxyAuthOffered == 0 && reply.proxyChallenges.isEmpty() && !sentUnasked();
        if (!withheld && !bare && answerChallenge(reply.proxyAuthOffered, reply.proxyAuthenticate))
            return;
        fail(withheld ? *withheld
             : bare   ? proxyNamesNoSchemeMessage(route)
                      : signInMessage(reply.proxyAuthOffered, reply.proxyChallenges));
        return;
    }
    if (route.kind != ProxyRoute::Direct && (authWanted != 0 || ownDigest))
        rememberSignIn(reply);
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

bool TrackingRequest::Private::answerChallenge(unsigned long offered, const QList<QByteArray> &proxyAuthenticate)
{
    // What failed is forgotten, and the proxy's new challenge kept.
    TrackingHttpClient::Private::ProxyMemory &memory = client->d->proxies[route.curlProxy];
    memory.offered = offered;
    memory.remembered = 0;
    memory.digest = digestChallenge(proxyAuthenticate);
    memory.nonceCount = 0;
    // Sent alone, the scheme went with the first request; with several,
    // libcurl answered the proxy's challenge in the one of them it prefers.
    const bool unasked = sentUnasked();
    const unsigned long sent = ownDigest ? ProxyAuth::Digest
        : unasked                        ? authWanted
                                         : bestScheme(offered & authWanted);
    SignInSituation situation;
    situation.password = !route.userName.isEmpty();
    situation.loggedOn = loggedOnSchemes();
    situation.offered = offered;
    situation.refused = refused;
    situation.challenged = true;
    situation.sent = sent;
    situation.sentAnswered = unasked ? answering : sent != 0;
    const SignInChoice next = chooseSignIn(situation);
    if (next.schemes == 0)
        return false;
    refused = next.refused;
    send(next);
    return true;
}

void TrackingRequest::Private::rememberSignIn(const ExchangeReply &reply)
{
    TrackingHttpClient::Private::ProxyMemory &memory = client->d->proxies[route.curlProxy];
    const unsigned long signedInWith = ownDigest ? ProxyAuth::Digest
        : sentUnasked()                          ? authWanted
                                                 : reply.proxyAuthPicked;
    // The challenge libcurl answered on the way (a 407 inside the hop).
    if (reply.proxyAuthOffered != 0)
        memory.offered = reply.proxyAuthOffered;
    if (signedInWith == ProxyAuth::Digest && !ownDigest) {
        // libcurl answered it with the nonce's first use.
        memory.digest = digestChallenge(reply.proxyAuthenticate);
        memory.nonceCount = 1;
    }
    if (signedInWith != 0)
        memory.remembered = schemeToRemember(signedInWith, refused, memory.offered);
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
    // Time held up inside libcurl is no progress, whatever it let through.
    const auto blocked = transferring ? progress.libraryBusy : std::chrono::steady_clock::duration{};
    if (quiet < limit && blocked < limit) {
        stallTimer.start(std::chrono::ceil<std::chrono::milliseconds>(std::min(limit - quiet, limit - blocked)));
        return;
    }
    Stall stall;
    stall.limit = limit;
    stall.heldInLibrary = blocked >= limit;
    if (stall.heldInLibrary) {
        stall.kerberos = (authWanted & ProxyAuth::Negotiate) && route.kind != ProxyRoute::Direct;
        if (stall.kerberos)
            stall.kerberosServers = kerberosServers();
    }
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
        if (!stall.connected && !stall.heldInLibrary && routeIndex + 1 < routes.size()) {
            detach();
            client->router().markUnreachable(route);
            attempts.append({routeAttemptName(route), notConnectedWithinReason(limit)});
            ++routeIndex;
            send();
            // A send() that could not start has queued its error already.
            if (state == State::Transferring)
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

void TrackingHttpClient::setExchangeEngine(ExchangeEngine &engine)
{
    d->engine = &engine;
}

void TrackingHttpClient::setProxySettings(const TProxySettings &settings)
{
    m_router->setProxySettings(settings);
    m_cutConfigKeys.clear();
}

ProxyFileSettings TrackingHttpClient::applyConfigFile(const QString &path)
{
    return applyConfig(IniFile::fromFile(path));
}

ProxyFileSettings TrackingHttpClient::applyConfig(const IniFile &ini)
{
    ProxyFileSettings settings = readProxySettings(ini);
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
    d->askedAfresh = false;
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
