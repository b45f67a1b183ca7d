// One hop on an easy handle: its options, its reply captured, and how it
// failed in the terms the client words (TransferFailure).

#include "CurlExchange.h"
#include "PeerAddress.h"

#include <QUrl>

#ifndef _WIN32
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

static_assert(ProxyAuth::Basic == CURLAUTH_BASIC && ProxyAuth::Digest == CURLAUTH_DIGEST
              && ProxyAuth::Negotiate == CURLAUTH_NEGOTIATE && ProxyAuth::Ntlm == CURLAUTH_NTLM
              && ProxyAuth::Only == CURLAUTH_ONLY);

namespace curlexchange {
namespace {

// A connection left open longer than this is not counted on: libcurl closes
// those idle for its CURLOPT_MAXAGE_CONN (118 s by default) instead of
// reusing them.
constexpr std::chrono::seconds kPooledAge{100};
// How long a peer whose connections died in the pool gets fresh ones.
constexpr std::chrono::minutes kFreshFor{5};

// The proxy, else the service's scheme, host and port.
QByteArray peerOf(const ExchangeHop &hop)
{
    if (!hop.proxy.isEmpty())
        return hop.proxy;
    return peerKey(QUrl::fromEncoded(hop.url), PeerRole::Service);
}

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

// The values of a 407 to CONNECT, which libcurl keeps from the header callback.
QList<QByteArray> connectChallenges(CURL *easy)
{
    QList<QByteArray> values;
    for (size_t i = 0;; ++i) {
        curl_header *header = nullptr;
        if (curl_easy_header(easy, "Proxy-Authenticate", i, CURLH_CONNECT, -1, &header) != CURLHE_OK || !header)
            break;
        values << QByteArray(header->value ? header->value : "").trimmed();
        if (i + 1 >= header->amount)
            break;
    }
    return values;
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
    case CURLE_SSL_CACERT_BADFILE:
        return TransferError::CaFile;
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

} // namespace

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
        if (t->m_status == 407)
            t->m_lastChallenge = std::exchange(t->m_challenge, {});
        t->m_challenge.clear();
        t->m_body.clear();
        t->m_reason.clear();
        t->m_status = QByteArrayView(line.toByteArray().split(' ').value(1)).toInt();
        const qsizetype reasonAt = line.indexOf(' ', line.indexOf(' ') + 1);
        if (reasonAt > 0)
            t->m_reason = line.sliced(reasonAt + 1).toByteArray();
    } else if (line.size() > 19 && line.first(19).compare("Proxy-Authenticate:", Qt::CaseInsensitive) == 0) {
        t->m_challenge << line.sliced(19).trimmed().toByteArray();
    }
    return size * count;
}

// libcurl says why GSS-API could not make a Kerberos sign-in only in its
// verbose text; that line is kept, the rest passes unread.
int CurlTransfer::onDebug(CURL *, curl_infotype type, char *data, size_t size, void *userp)
{
    constexpr QByteArrayView kGssFailed = "gss_init_sec_context() failed";
    const QByteArrayView text(data, static_cast<qsizetype>(size));
    if (type == CURLINFO_TEXT && text.startsWith(kGssFailed))
        static_cast<CurlTransfer *>(userp)->m_signInTrouble = QString::fromUtf8(text).trimmed();
    return 0;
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
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &CurlTransfer::onDebug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, this);
    // A connection keeps the callback of the hop that opened it.
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CurlSession::closeSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &m_session);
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
    // An https:// proxy's certificate is checked as the service's is
    // (libcurl's default, never turned off), against the system's store
    // unless a file is named.
    if (!hop.proxyCaFile.isEmpty())
        curl_easy_setopt(h, CURLOPT_PROXY_CAINFO, hop.proxyCaFile.constData());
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
    // The verbose text (onDebug) only where a Kerberos sign-in may be made:
    // libcurl formats every line of it, some 8 000 instructions a plain hop.
    curl_easy_setopt(h, CURLOPT_VERBOSE, long((m_authWanted & CURLAUTH_NEGOTIATE) != 0));
    // Only to the proxy (libcurl's CURLHEADER_SEPARATE): on the request it
    // forwards, or on CONNECT; never inside the tunnel.
    m_proxyHeaders.reset(hop.proxyAuthorization.isEmpty()
                             ? nullptr
                             : curl_slist_append(nullptr, ("Proxy-Authorization: " + hop.proxyAuthorization).constData()));
    curl_easy_setopt(h, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    curl_easy_setopt(h, CURLOPT_PROXYHEADER, m_proxyHeaders.get());
}

void CurlTransfer::choosePooling(const ExchangeHop &hop)
{
    if (m_session.peers.size() > 256)
        m_session.peers.clear();
    m_peer = peerOf(hop);
    m_startedAt = std::chrono::steady_clock::now();
    m_fresh = m_startedAt < m_session.peers[m_peer].freshUntil;
    // A fresh connection, closed after the hop: the peer is left nothing to
    // close under the next request.
    curl_easy_setopt(m_easy.get(), CURLOPT_FRESH_CONNECT, long(m_fresh));
    curl_easy_setopt(m_easy.get(), CURLOPT_FORBID_REUSE, long(m_fresh));
}

void CurlTransfer::notePooling(long connects)
{
    const auto it = m_session.peers.find(m_peer);
    if (it == m_session.peers.end())
        return;
    const auto now = std::chrono::steady_clock::now();
    if (connects > 0 && it->leftOpenDied >= m_startedAt) {
        // A connection left open had died while this hop wanted one: libcurl
        // found it closed, or sent the request on it, saw it close unanswered
        // and retried. A hop that connected only because the others were
        // busy (checks side by side) is no sign of that.
        it->freshUntil = now + kFreshFor;
        return;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (!m_fresh && curl_easy_getinfo(m_easy.get(), CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK
        && socket != CURL_SOCKET_BAD) {
        if (m_session.leftOpen.size() > 256)
            m_session.leftOpen.clear();
        m_session.leftOpen.insert(socket, {m_peer, now});
    }
}

int CurlSession::closeSocket(void *session, curl_socket_t socket)
{
    auto *self = static_cast<CurlSession *>(session);
    if (const auto it = self->leftOpen.constFind(socket); it != self->leftOpen.cend()) {
        // Older ones libcurl closes for their age (CURLOPT_MAXAGE_CONN), and
        // all of them as the session ends: neither says anything of the peer.
        const auto now = std::chrono::steady_clock::now();
        if (!self->m_closing && now - it->since < kPooledAge) {
            if (const auto peer = self->peers.find(it->peer); peer != self->peers.end())
                peer->leftOpenDied = now;
        }
        self->leftOpen.erase(it);
    }
#ifdef _WIN32
    return closesocket(socket);
#else
    return close(socket);
#endif
}

std::optional<QString> CurlTransfer::start(const ExchangeHop &hop)
{
    stop();
    m_status = 0;
    m_reason.clear();
    m_body.clear();
    m_tooLarge = false;
    m_signInTrouble.clear();
    m_maxBodySize = hop.maxBodySize;
    m_errorText[0] = '\0';
    m_challenge.clear();
    m_lastChallenge.clear();
    // libcurl (7.88 at least) counts "connection died" retries per easy
    // handle and never resets the count: after five, a pooled connection that
    // the server closed fails the request instead of being retried. So each
    // hop gets a fresh handle; connections and names stay in the multi
    // handle, cookies and TLS sessions in the share, a Digest nonce in the
    // client (ProxySignIn.h).
    m_easy.reset(curl_easy_init());
    if (!m_easy)
        return u"curl_easy_init"_s;
    configureOnce();
    m_proxy = hop.proxy;
    configure(hop);
    choosePooling(hop);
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
    if (f.connectCode == 407)
        f.proxyAuthenticate = connectChallenges(m_easy.get());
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
    if (code == CURLE_OK && !m_tooLarge)
        notePooling(connects);
    ExchangeResult result;
    result.signInTrouble = m_signInTrouble;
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
        if (reply.status == 407) {
            reply.proxyChallenges = challengeNames(h);
            m_lastChallenge = std::exchange(m_challenge, {});
        }
        reply.proxyAuthenticate = m_lastChallenge.isEmpty() && reply.connectCode == 407 ? connectChallenges(h)
                                                                                        : std::exchange(m_lastChallenge, {});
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

} // namespace curlexchange
