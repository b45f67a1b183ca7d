#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

struct ProxyRoute;

// Every sentence the HTTP client says to the user, in one place.

// Why an exchange ended without a reply, as far as the messages tell
// causes apart (the exchange module maps libcurl's codes to these).
enum class TransferError {
    Other,
    ResolveHost,
    ResolveProxy,
    Connect,
    TimedOut,
    GotNothing,
    PartialFile,
    Broken, // sending or receiving failed
    NotHttp,
    BadEncoding,
    UnsupportedProtocol,
    BadAddress,
    TlsConnect,
    PeerVerification,
    OutOfMemory,
    ProxyRefused, // a SOCKS or CONNECT refusal libcurl reports as such
    SignIn,       // the system could not make the sign-in (GSS-API, SSPI): nothing was sent
};

// The sign-in schemes, as bits; the same values as libcurl's CURLAUTH_*.
namespace ProxyAuth {
inline constexpr unsigned long Basic = 1UL << 0;
inline constexpr unsigned long Digest = 1UL << 1;
inline constexpr unsigned long Negotiate = 1UL << 2;
inline constexpr unsigned long Ntlm = 1UL << 3;
// With one scheme: only once the proxy asks for it, not with the first request.
inline constexpr unsigned long Only = 1UL << 31;
// The schemes that take a user name and password.
inline constexpr unsigned long PasswordSchemes = Basic | Digest | Ntlm;
} // namespace ProxyAuth

// What is known about an exchange that libcurl ended with an error.
struct TransferFailure
{
    TransferError code = TransferError::Other;
    int osErrno = 0;           // the system's error number, when libcurl kept one
    long connectCode = 0;      // the proxy's answer to CONNECT (https through a proxy)
    bool replyStarted = false; // a status line has arrived
    qint64 received = 0;       // body bytes received
    std::optional<qint64> announced; // Content-Length
    unsigned long proxyAuthOffered = 0; // ProxyAuth bits a 407 to CONNECT named
    QString service;           // host[:port] of the address asked
    QString detail;            // libcurl's own text, in English: never shown as it stands
    int libraryCode = 0;       // libcurl's CURLcode, for the failures no sentence tells apart
};

// One clear Russian sentence for the user. A failure that can only lie with
// the proxy names the proxy.
QString transferFailureMessage(const TransferFailure &failure, const ProxyRoute &route);

// Whether the next of several routes should be tried after this failure:
// the proxy (or the service, directly) could not be reached at all.
bool triesNextRoute(const TransferFailure &failure, const ProxyRoute &route);

// When every route of a proxy script's list failed.
struct RouteAttempt
{
    QString route;  // "прокси-сервер a:1" or "напрямую"
    QString reason;
};
QString routeAttemptName(const ProxyRoute &route);
QString routeAttemptReason(const TransferFailure &failure, const ProxyRoute &route);
QString noRouteMessage(const QList<RouteAttempt> &attempts);

// What was going on when a request saw no progress for the stall limit.
struct Stall
{
    std::chrono::milliseconds limit{};
    bool waitingForRoute = false; // the system had not named a proxy yet
    QString script;               // the proxy script it was running, when known
    bool connected = false;       // a connection to the server or proxy stood
    bool requestSent = false;
    long connectCode = 0;         // the proxy's answer to CONNECT
    bool tunnel = false;          // https through a proxy
    bool replyStarted = false;
    qint64 received = 0;
};
QString stallMessage(const Stall &stall, const ProxyRoute &route, const QString &service);

QString deadlineMessage(std::chrono::milliseconds deadline);
QString bodyTooLargeMessage(qint64 limit);
QString unsupportedAddressMessage(const QUrl &url);
QString portOutOfRangeMessage(int port);
// config.ini's Host written as an address (a scheme, a port or a path in it).
QString proxyHostFormatMessage(const QString &host);
QString redirectLimitMessage(int limit);
QString badRedirectMessage();
QString insecureRedirectMessage();
QString libraryFailureMessage(const QString &what);
// The module that carries the exchange (ornika-exchange) could not be loaded.
QString exchangeModuleMessage(const QString &why);
QString clientGoneMessage();

// The proxy answered 407 to what the client could send. offered holds the
// ProxyAuth bits of the schemes it named, challenges the schemes' names as it
// wrote them, wanted the schemes the client signs in with when it has a user
// name, loggedOn those it signs in with as the logged-on user (whichever of
// them the proxy offered was tried and did not work).
QString proxyAuthenticationMessage(const ProxyRoute &route, unsigned long offered, unsigned long wanted,
                                   unsigned long loggedOn, const QStringList &challenges);
// The proxy answered 407 naming no scheme at all, and nothing was sent.
QString proxyNamesNoSchemeMessage(const ProxyRoute &route);

// Why the route's user name or password cannot reach the proxy byte for
// byte, if it cannot: libcurl refuses control characters (NUL among them) in
// them, and escapedNulDecoded says it would turn "%00" into NUL.
std::optional<QString> unsendableCredentialsMessage(const ProxyRoute &route, bool escapedNulDecoded);

// A reply that the proxy made itself (its error page), not the service.
QString proxyReplyMessage(const ProxyRoute &route, int status, const QByteArray &reason);

// What a reply that came through a proxy carries of the proxy's own.
struct ReplyMarks
{
    int status = 0;
    long connectCode = 0;   // the proxy's answer to CONNECT; 0 when none was sent
    bool tunnel = false;    // https: the reply came inside TLS with the service
    bool squidError = false; // squid's X-Squid-Error
    QByteArray proxyStatus; // RFC 9209 Proxy-Status, every field of it joined with ", "
};

// Whether the proxy made the reply itself. Only its marks tell: a refused
// CONNECT, a 407, squid's X-Squid-Error, a Proxy-Status naming an error.
// Anything else, error pages included, is the service's, passed on.
bool madeByProxy(const ReplyMarks &marks);
