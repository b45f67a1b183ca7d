#pragma once

// Between the client's policy (TrackingHttpClient.cpp) and the module that
// speaks HTTP through libcurl (CurlExchange.h, built as ornika-exchange).
// The window loads the module only after its first frame, so that the
// loader maps libcurl and its dozens of libraries after, not before, it.
// Both sides are built from this header in one build: no stable ABI is
// promised beyond kExchangeInterface.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

inline constexpr int kExchangeInterface = 7;
// The module's one exported function: returns its engine, or nullptr when
// built against another kExchangeInterface.
inline constexpr char kExchangeEntryPoint[] = "ornika_exchange_engine";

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
    CaFile,       // the certificate authorities' file could not be read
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
    QList<QByteArray> proxyAuthenticate; // that 407's Proxy-Authenticate values
    QString service;           // host[:port] of the address asked
    QString detail;            // libcurl's own text, in English: never shown as it stands
    int libraryCode = 0;       // libcurl's CURLcode, for the failures no sentence tells apart
};

// One hop: one GET, no redirects followed.
struct ExchangeHop
{
    QByteArray url;        // encoded
    QByteArray proxy;      // as libcurl reads it; empty for a direct connection
    QString proxyUserName; // empty: none, or the logged-on user's when proxyAuth is set
    QString proxyPassword;
    // ProxyAuth bits to sign in with: one scheme alone is sent with the
    // first request, several (or one with ProxyAuth::Only) once the proxy
    // asks. With no user name, as the logged-on user (Negotiate, or NTLM
    // through SSPI).
    unsigned long proxyAuth = 0;
    // A Proxy-Authorization of the client's own (Digest, see ProxySignIn.h),
    // sent as it is with the first request; proxyAuth is then 0.
    QByteArray proxyAuthorization;
    QByteArray trustedPem;       // certificates trusted instead of the system's
    QByteArray proxyCaFile;      // a PEM file trusted for an https:// proxy instead of the system's; empty: the system's
    const char *userAgent = nullptr;
    qint64 maxBodySize = 0;
};

struct ExchangeReply
{
    int status = 0;
    QByteArray reason;      // the status line's reason phrase
    QByteArray contentType; // null when absent
    QByteArray location;    // the Location header; null when absent
    QByteArray redirectUrl; // Location resolved against the address; null when none
    bool squidError = false;            // squid's X-Squid-Error
    QByteArray proxyStatus;             // every Proxy-Status field, joined with ", "
    long connectCode = 0;               // the proxy's answer to CONNECT, on a new tunnel
    unsigned long proxyAuthOffered = 0; // ProxyAuth bits of the schemes a proxy named
    unsigned long proxyAuthPicked = 0;  // the scheme libcurl signed in with
    QStringList proxyChallenges;        // those schemes' names as the proxy wrote them
    // The Proxy-Authenticate values of the transfer's last 407, also one
    // that libcurl answered before this reply.
    QList<QByteArray> proxyAuthenticate;
    QByteArray body;
};

struct ExchangeResult
{
    enum Kind { Replied, Failed, BodyTooLarge, LibraryFailure } kind = Failed;
    ExchangeReply reply;     // Replied
    TransferFailure failure; // Failed; service is the caller's to fill in
    QString libraryError;    // LibraryFailure: libcurl's own text
    // How long the hop was held up inside calls into libcurl (see
    // ExchangeProgress::libraryBusy).
    std::chrono::steady_clock::duration libraryBusy{};
    // Why GSS-API could not make a Kerberos sign-in of the hop, in its own
    // words (English); empty when it made them all.
    QString signInTrouble;
};

// How far a hop got, for telling a stall's cause.
struct ExchangeProgress
{
    std::chrono::steady_clock::time_point lastActivity; // start, or the last bytes received
    bool connected = false;
    bool requestSent = false;
    long connectCode = 0;
    bool replyStarted = false;
    qint64 received = 0;
    // How long the hop has been held up inside calls into libcurl, which
    // return at once unless something inside them blocks: GSS-API waiting on
    // a Kerberos server, say. Waiting for the peers does not count.
    std::chrono::steady_clock::duration libraryBusy{};
};

// Carries hops one at a time; destroying it abandons a running one.
class ExchangeTransfer
{
public:
    using Done = std::function<void(ExchangeResult)>;
    virtual ~ExchangeTransfer() = default;
    // std::nullopt when the hop was taken; its Done comes later from the
    // event loop, exactly once unless stop(), start() or the destructor come
    // first (a hop libcurl then refuses ends with LibraryFailure).
    // Otherwise the text for why it was not taken.
    virtual std::optional<QString> start(const ExchangeHop &hop) = 0;
    virtual void stop() = 0;
    virtual ExchangeProgress progress() const = 0;
};

// The cookies and connections of one client. Transfers are made, started,
// stopped and told of their end on the thread that opened it, through its
// event loop; libcurl itself runs elsewhere, so nothing a peer or a library
// does holds up that thread. Its transfers must go before it; destroying it
// waits for nothing.
class ExchangeSession
{
public:
    virtual ~ExchangeSession() = default;
    // Done may destroy the transfer, its siblings and the session.
    virtual std::unique_ptr<ExchangeTransfer> newTransfer(ExchangeTransfer::Done done) = 0;
    // Whether a "%00" in a proxy's user name or password would reach the
    // proxy as NUL (after a 407, libcurl before 8.8 decodes them once more).
    virtual bool decodesEscapedNul() const = 0;
    // The ProxyAuth schemes libcurl can sign in with as the logged-on user,
    // without a password: Negotiate with GSS-API (the user's Kerberos ticket)
    // or SSPI, and NTLM with SSPI only.
    virtual unsigned long singleSignOnSchemes() const = 0;
    // Whether libcurl speaks TLS with a proxy (https:// proxies): not every
    // build does, whatever its headers say.
    virtual bool speaksTlsToProxies() const = 0;
};

class ExchangeEngine
{
public:
    // A session, or libcurl's text for why none could be opened.
    virtual std::unique_ptr<ExchangeSession> openSession(QString &error) = 0;

protected:
    ~ExchangeEngine() = default;
};

using ExchangeEntryPoint = ExchangeEngine *(*)(int interfaceVersion);
