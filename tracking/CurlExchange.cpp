// The exchange on libcurl, built as the module ornika-exchange: a multi
// handle driven by Qt's event loop, and an easy handle per hop. What
// to send where, and what a reply means, is the client's (TrackingHttpClient.cpp).

#include "ExchangeEngine.h"

#include <QSet>
#include <QSocketNotifier>
#include <QTimer>
#include <QtGlobal>

#include <curl/curl.h>

#include <array>

using namespace Qt::StringLiterals;

static_assert(ProxyAuth::Basic == CURLAUTH_BASIC && ProxyAuth::Digest == CURLAUTH_DIGEST
              && ProxyAuth::Negotiate == CURLAUTH_NEGOTIATE && ProxyAuth::Ntlm == CURLAUTH_NTLM
              && ProxyAuth::Only == CURLAUTH_ONLY);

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

// libcurl's own preference among the schemes a proxy offered.
unsigned long pickedScheme(unsigned long offered)
{
    for (unsigned long scheme : {CURLAUTH_NEGOTIATE, CURLAUTH_DIGEST, CURLAUTH_NTLM, CURLAUTH_BASIC}) {
        if (offered & scheme)
            return scheme;
    }
    return 0;
}

// The first header of that name in the last reply, or a null array.
QByteArray headerValue(CURL *easy, const char *name)
{
    curl_header *header = nullptr;
    if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
        return {};
    return QByteArray(header->value ? header->value : "");
}

// Every field of that name in the last reply, joined as a list header's
// fields may be.
QByteArray joinedHeaderValues(CURL *easy, const char *name)
{
    QByteArray joined;
    for (size_t i = 0;; ++i) {
        curl_header *header = nullptr;
        if (curl_easy_header(easy, name, i, CURLH_HEADER, -1, &header) != CURLHE_OK || !header)
            break;
        if (i > 0)
            joined += ", ";
        joined += QByteArray(header->value ? header->value : "");
        if (i + 1 >= header->amount)
            break;
    }
    return joined;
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

TransferError errorOf(CURLcode code, const QString &detail)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return TransferError::ResolveHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferError::ResolveProxy;
    case CURLE_COULDNT_CONNECT:
        return TransferError::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return TransferError::TimedOut;
    case CURLE_GOT_NOTHING:
        return TransferError::GotNothing;
    case CURLE_PARTIAL_FILE:
        return TransferError::PartialFile;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return TransferError::Broken;
    case CURLE_WEIRD_SERVER_REPLY:
        return TransferError::NotHttp;
    case CURLE_BAD_CONTENT_ENCODING:
        return TransferError::BadEncoding;
    case CURLE_UNSUPPORTED_PROTOCOL:
        // A peer that does not speak HTTP at all is what libcurl takes for
        // HTTP/0.9; the client has refused other schemes before sending.
        return detail.contains(u"HTTP/0.9"_s) ? TransferError::NotHttp : TransferError::UnsupportedProtocol;
    case CURLE_URL_MALFORMAT:
        return TransferError::BadAddress;
    case CURLE_SSL_CONNECT_ERROR:
        return TransferError::TlsConnect;
    case CURLE_PEER_FAILED_VERIFICATION:
        return TransferError::PeerVerification;
    case CURLE_OUT_OF_MEMORY:
        return TransferError::OutOfMemory;
    case CURLE_PROXY:
        return TransferError::ProxyRefused;
    case CURLE_AUTH_ERROR:
        return TransferError::SignIn;
    default:
        return TransferError::Other;
    }
}

// The credentials go in the proxy's address, every byte but the unreserved
// ones escaped: libcurl decodes that user name and password exactly once,
// whatever its version. CURLOPT_PROXYUSERNAME and CURLOPT_PROXYPASSWORD are
// no use for exact bytes: libcurl 7.88 per-cent-decodes them once per
// request of a transfer (so twice after a 407), newer ones not at all.
QByteArray withCredentials(const QByteArray &proxy, const QString &user, const QString &password)
{
    const qsizetype hostAt = proxy.indexOf("://");
    if (hostAt < 0)
        return proxy;
    return proxy.first(hostAt + 3) + user.toUtf8().toPercentEncoding() + ':' + password.toUtf8().toPercentEncoding()
        + '@' + proxy.sliced(hostAt + 3);
}

class CurlSession;

class CurlTransfer final : public ExchangeTransfer
{
public:
    CurlTransfer(CurlSession &session, Done done) : m_session(session), m_done(std::move(done)) {}
    ~CurlTransfer() override;

    std::optional<QString> start(const ExchangeHop &hop) override;
    void stop() override;
    ExchangeProgress progress() const override;

    // The multi handle is done with it; may destroy this and more.
    void finish(CURLcode result);
    // Leaves the multi handle and reports result: may destroy this and more.
    void report(ExchangeResult result);
    bool running() const { return m_inMulti; }

private:
    static size_t onBody(char *data, size_t size, size_t count, void *userp);
    static size_t onHeader(char *data, size_t size, size_t count, void *userp);
    bool keepsHandleFor(const ExchangeHop &hop) const;
    void configureOnce();
    void configure(const ExchangeHop &hop);
    TransferFailure describeFailure(CURLcode result);

    CurlSession &m_session;
    Done m_done;
    EasyHandle m_easy;
    // What the handle has been through: connections it opened, and the
    // proxy it last signed in to with Digest.
    long m_connects = 0;
    QByteArray m_digestProxy;
    QByteArray m_proxy;
    QByteArray m_proxyGiven; // m_proxy with the credentials, as libcurl has it
    bool m_inMulti = false;
    unsigned long m_authWanted = 0;
    qint64 m_maxBodySize = 0;
    bool m_tooLarge = false;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_body;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::array<char, CURL_ERROR_SIZE> m_errorText{};
};

class CurlSession final : public ExchangeSession
{
public:
    // Starts libcurl, or says why it could not.
    std::optional<QString> open();
    ~CurlSession() override;

    std::unique_ptr<ExchangeTransfer> newTransfer(ExchangeTransfer::Done done) override
    {
        return std::make_unique<CurlTransfer>(*this, std::move(done));
    }

    bool decodesEscapedNul() const override { return curl_version_info(CURLVERSION_NOW)->version_num < 0x080800; }

    unsigned long singleSignOnSchemes() const override
    {
        const int features = curl_version_info(CURLVERSION_NOW)->features;
        unsigned long schemes = 0;
        if (features & CURL_VERSION_SPNEGO)
            schemes |= ProxyAuth::Negotiate;
        // Without SSPI, libcurl's NTLM would send an empty name and password.
        if ((features & CURL_VERSION_SSPI) && (features & CURL_VERSION_NTLM))
            schemes |= ProxyAuth::Ntlm;
        return schemes;
    }

    CURLM *multi() const { return m_multi.get(); }
    CURLSH *share() const { return m_share.get(); }
    QSet<CurlTransfer *> running;

private:
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    static int onSocket(CURL *easy, curl_socket_t socket, int what, void *clientp, void *socketp);
    static int onTimer(CURLM *multi, long timeoutMs, void *clientp);
    void watch(curl_socket_t socket, int what, SocketWatch *watch);
    void socketAction(curl_socket_t socket, int events);
    void finishDone();

    // Parent of the notifiers and the timer; it outlives the handles, whose
    // cleanup still calls back.
    QObject m_context;
    ShareHandle m_share;
    MultiHandle m_multi;
    QTimer *m_timer = nullptr;
    // Expires with the session: a Done may destroy it while we deliver.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

class CurlEngine final : public ExchangeEngine
{
public:
    std::unique_ptr<ExchangeSession> openSession(QString &error) override
    {
        auto session = std::make_unique<CurlSession>();
        if (auto failed = session->open()) {
            error = *failed;
            return nullptr;
        }
        return session;
    }
};

std::optional<QString> CurlSession::open()
{
    // Once for the process: it initialises OpenSSL, and the loader maps
    // nothing more for it.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK)
        return u"curl_global_init, код %1"_s.arg(int(initialised));
    m_share.reset(curl_share_init());
    m_multi.reset(curl_multi_init());
    if (!m_share || !m_multi)
        return u"curl_multi_init"_s;
    // One thread uses the share, so it needs no locks. Each hop has an easy
    // handle of its own: TLS sessions are resumed across them here.
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETFUNCTION, &CurlSession::onSocket);
    curl_multi_setopt(m_multi.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERFUNCTION, &CurlSession::onTimer);
    curl_multi_setopt(m_multi.get(), CURLMOPT_TIMERDATA, this);
    m_timer = new QTimer(&m_context);
    m_timer->setSingleShot(true);
    QObject::connect(m_timer, &QTimer::timeout, &m_context, [this] { socketAction(CURL_SOCKET_TIMEOUT, 0); });
    return std::nullopt;
}

CurlSession::~CurlSession()
{
    m_multi.reset();
    m_share.reset();
}

int CurlSession::onSocket(CURL *, curl_socket_t socket, int what, void *clientp, void *socketp)
{
    static_cast<CurlSession *>(clientp)->watch(socket, what, static_cast<SocketWatch *>(socketp));
    return 0;
}

void CurlSession::watch(curl_socket_t socket, int what, SocketWatch *w)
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
        curl_multi_assign(m_multi.get(), socket, nullptr);
        return;
    }
    if (!w) {
        w = new SocketWatch;
        w->read = new QSocketNotifier(socket, QSocketNotifier::Read, &m_context);
        w->write = new QSocketNotifier(socket, QSocketNotifier::Write, &m_context);
        QObject::connect(w->read, &QSocketNotifier::activated, &m_context,
                         [this, socket] { socketAction(socket, CURL_CSELECT_IN); });
        QObject::connect(w->write, &QSocketNotifier::activated, &m_context,
                         [this, socket] { socketAction(socket, CURL_CSELECT_OUT); });
        curl_multi_assign(m_multi.get(), socket, w);
    }
    w->read->setEnabled(what == CURL_POLL_IN || what == CURL_POLL_INOUT);
    w->write->setEnabled(what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
}

int CurlSession::onTimer(CURLM *, long timeoutMs, void *clientp)
{
    auto *session = static_cast<CurlSession *>(clientp);
    if (timeoutMs < 0)
        session->m_timer->stop();
    else
        session->m_timer->start(std::chrono::milliseconds(timeoutMs)); // 0: at the next turn of the loop
    return 0;
}

void CurlSession::socketAction(curl_socket_t socket, int events)
{
    int left = 0;
    const CURLMcode result = curl_multi_socket_action(m_multi.get(), socket, events, &left);
    // CURLM_BAD_SOCKET: libcurl closed and forgot this socket before its
    // notifier's signal arrived. The transfers on other sockets are fine,
    // as curl's own event-loop examples take it; any other code is the
    // multi handle's failure and ends them all.
    if (result != CURLM_OK && result != CURLM_BAD_SOCKET) {
        const std::weak_ptr<char> guard = m_alive;
        ExchangeResult failed;
        failed.kind = ExchangeResult::LibraryFailure;
        failed.libraryError = u"curl_multi_socket_action, код %1"_s.arg(int(result));
        for (CurlTransfer *transfer : QSet(running)) {
            if (guard.expired())
                return;
            if (running.contains(transfer))
                transfer->report(failed);
        }
        return;
    }
    finishDone();
}

void CurlSession::finishDone()
{
    const std::weak_ptr<char> guard = m_alive;
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        CurlTransfer *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer)
            transfer->finish(result);
        if (guard.expired())
            return;
    }
}

CurlTransfer::~CurlTransfer()
{
    stop();
}

size_t CurlTransfer::onBody(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<CurlTransfer *>(userp);
    const qsizetype n = static_cast<qsizetype>(size * count);
    t->m_lastActivity = std::chrono::steady_clock::now();
    // The bytes come decoded when the body was compressed: the cap is on
    // what we would hold, so a small compressed bomb stops here too.
    if (t->m_body.size() + n > t->m_maxBodySize) {
        t->m_tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    t->m_body.append(data, n);
    return size * count;
}

// Only the status line: libcurl keeps the headers themselves, but not the
// reason phrase.
size_t CurlTransfer::onHeader(char *data, size_t size, size_t count, void *userp)
{
    auto *t = static_cast<CurlTransfer *>(userp);
    t->m_lastActivity = std::chrono::steady_clock::now();
    const QByteArrayView line = QByteArrayView(data, static_cast<qsizetype>(size * count)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new reply (after an interim 1xx or a 407, say) starts afresh.
        t->m_body.clear();
        t->m_reason.clear();
        t->m_status = QByteArrayView(line.toByteArray().split(' ').value(1)).toInt();
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        if (reasonAt > 0)
            t->m_reason = line.sliced(reasonAt + 1).toByteArray();
    }
    return size * count;
}

// libcurl (7.88 at least) counts "connection died" retries per easy handle
// and never resets the count: after five, a pooled connection that the
// server closed fails the request instead of being retried. So each hop gets
// a fresh handle; connections and names stay in the multi handle, cookies and
// TLS sessions in the share. Only Digest keeps state in the handle (the
// proxy's nonce, which answers the next check at once): the handle goes on to
// the next hop to that proxy while it has opened at most one connection, so
// that nearly all of libcurl's retries are still there.
bool CurlTransfer::keepsHandleFor(const ExchangeHop &hop) const
{
    return m_easy && hop.proxyAuth == ProxyAuth::Digest && !m_digestProxy.isEmpty() && m_digestProxy == hop.proxy
        && m_connects <= 1;
}

void CurlTransfer::configureOnce()
{
    CURL *h = m_easy.get();
    curl_easy_setopt(h, CURLOPT_PRIVATE, this);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorText.data());
    // Only the web's two schemes, whatever an address names. Redirects are
    // followed by the client (FOLLOWLOCATION stays off): each hop is asked of
    // the proxy configuration on its own, and https never falls to http.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // A service may compress its replies; libcurl undoes gzip and deflate.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // Cookies in memory only, in the share: every transfer of the session
    // sees what any earlier reply set.
    curl_easy_setopt(h, CURLOPT_SHARE, m_session.share());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    // libcurl would otherwise take no_proxy from the environment.
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    // What the proxy answers to CONNECT is the proxy's business, not a reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void CurlTransfer::configure(const ExchangeHop &hop)
{
    CURL *h = m_easy.get();
    curl_easy_setopt(h, CURLOPT_URL, hop.url.constData());
    curl_easy_setopt(h, CURLOPT_USERAGENT, hop.userAgent);
    if (!hop.trustedPem.isEmpty()) {
        // Copied by libcurl, never written.
        curl_blob blob{const_cast<char *>(hop.trustedPem.constData()), static_cast<size_t>(hop.trustedPem.size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
    }
    // The proxy is always named, empty for a direct connection, so that
    // libcurl never picks one of its own from http_proxy.
    m_authWanted = hop.proxyAuth;
    const bool loggedOnUser = m_authWanted != 0 && hop.proxyUserName.isEmpty();
    m_proxyGiven = m_authWanted == 0 || loggedOnUser
        ? hop.proxy
        : withCredentials(hop.proxy, hop.proxyUserName, hop.proxyPassword);
    curl_easy_setopt(h, CURLOPT_PROXY, m_proxyGiven.constData());
    curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, nullptr);
    curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, nullptr);
    // libcurl's empty name and password (curl's "-U :"): Negotiate takes the
    // user's Kerberos ticket through GSS-API, or, with SSPI, Negotiate and
    // NTLM the Windows sign-in.
    if (loggedOnUser)
        curl_easy_setopt(h, CURLOPT_PROXYUSERPWD, ":");
    // With several schemes allowed (or one with CURLAUTH_ONLY), libcurl asks
    // without credentials and answers a 407 in the scheme the proxy offered.
    curl_easy_setopt(h, CURLOPT_PROXYAUTH, static_cast<long>(m_authWanted == 0 ? CURLAUTH_BASIC : m_authWanted));
}

std::optional<QString> CurlTransfer::start(const ExchangeHop &hop)
{
    stop();
    m_status = 0;
    m_reason.clear();
    m_body.clear();
    m_tooLarge = false;
    m_maxBodySize = hop.maxBodySize;
    m_errorText[0] = '\0';
    if (!keepsHandleFor(hop)) {
        m_easy.reset(curl_easy_init());
        m_connects = 0;
        m_digestProxy.clear();
        if (!m_easy)
            return u"curl_easy_init"_s;
        configureOnce();
    }
    m_proxy = hop.proxy;
    configure(hop);
    if (const CURLMcode added = curl_multi_add_handle(m_session.multi(), m_easy.get()); added != CURLM_OK)
        return u"curl_multi_add_handle, код %1"_s.arg(int(added));
    m_inMulti = true;
    m_session.running.insert(this);
    m_lastActivity = std::chrono::steady_clock::now();
    return std::nullopt;
}

void CurlTransfer::stop()
{
    if (m_inMulti) {
        m_inMulti = false;
        m_session.running.remove(this);
        curl_multi_remove_handle(m_session.multi(), m_easy.get());
    }
}

ExchangeProgress CurlTransfer::progress() const
{
    ExchangeProgress p;
    p.lastActivity = m_lastActivity;
    p.replyStarted = m_status > 0;
    p.received = m_body.size();
    if (m_easy) {
        curl_off_t connected = 0, pretransfer = 0;
        curl_easy_getinfo(m_easy.get(), CURLINFO_CONNECT_TIME_T, &connected);
        curl_easy_getinfo(m_easy.get(), CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        curl_easy_getinfo(m_easy.get(), CURLINFO_HTTP_CONNECTCODE, &p.connectCode);
        // libcurl notes the connect time once the whole chain stands, TLS
        // inside a tunnel included: a proxy that answered CONNECT was reached.
        p.connected = connected > 0 || p.connectCode != 0;
        p.requestSent = pretransfer > 0;
    }
    return p;
}

TransferFailure CurlTransfer::describeFailure(CURLcode result)
{
    TransferFailure f;
    long osErrno = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_OS_ERRNO, &osErrno);
    f.osErrno = static_cast<int>(osErrno);
    curl_easy_getinfo(m_easy.get(), CURLINFO_HTTP_CONNECTCODE, &f.connectCode);
    long offered = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_PROXYAUTH_AVAIL, &offered);
    f.proxyAuthOffered = static_cast<unsigned long>(offered);
    f.replyStarted = m_status > 0;
    f.received = m_body.size();
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0)
        f.announced = length;
    f.detail = QString::fromUtf8(m_errorText[0] ? m_errorText.data() : curl_easy_strerror(result)).trimmed();
    // libcurl quotes the proxy's address in some of its texts: never the password.
    if (m_proxyGiven != m_proxy)
        f.detail.replace(QString::fromUtf8(m_proxyGiven), QString::fromUtf8(m_proxy));
    f.code = errorOf(result, f.detail);
    f.libraryCode = static_cast<int>(result);
    return f;
}

void CurlTransfer::finish(CURLcode code)
{
    long connects = 0;
    curl_easy_getinfo(m_easy.get(), CURLINFO_NUM_CONNECTS, &connects);
    m_connects += connects;
    m_digestProxy.clear();
    ExchangeResult result;
    if (m_tooLarge) {
        result.kind = ExchangeResult::BodyTooLarge;
    } else if (code != CURLE_OK) {
        result.kind = ExchangeResult::Failed;
        result.failure = describeFailure(code);
    } else {
        CURL *h = m_easy.get();
        ExchangeReply &reply = result.reply;
        result.kind = ExchangeResult::Replied;
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        reply.status = static_cast<int>(status);
        reply.reason = std::exchange(m_reason, {});
        reply.contentType = headerValue(h, "Content-Type");
        reply.location = headerValue(h, "Location");
        char *redirect = nullptr;
        curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect);
        if (redirect)
            reply.redirectUrl = QByteArray(redirect);
        reply.squidError = !headerValue(h, "X-Squid-Error").isNull();
        reply.proxyStatus = joinedHeaderValues(h, "Proxy-Status");
        curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &reply.connectCode);
        long offered = 0;
        curl_easy_getinfo(h, CURLINFO_PROXYAUTH_AVAIL, &offered);
        reply.proxyAuthOffered = static_cast<unsigned long>(offered);
        if (m_authWanted != 0)
            reply.proxyAuthPicked = pickedScheme(reply.proxyAuthOffered & m_authWanted);
        if (reply.status != 407 && (reply.proxyAuthPicked == ProxyAuth::Digest || m_authWanted == ProxyAuth::Digest))
            m_digestProxy = m_proxy;
        if (reply.status == 407)
            reply.proxyChallenges = challengeNames(h);
        reply.body = std::exchange(m_body, {});
    }
    report(std::move(result));
}

void CurlTransfer::report(ExchangeResult result)
{
    stop();
    // Done may destroy this transfer, and with it m_done.
    const Done done = m_done;
    done(std::move(result));
}

} // namespace

extern "C" Q_DECL_EXPORT ExchangeEngine *ornika_exchange_engine(int interfaceVersion)
{
    static CurlEngine engine;
    return interfaceVersion == kExchangeInterface ? &engine : nullptr;
}
