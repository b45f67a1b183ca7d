#pragma once

// Between the client's policy (TrackingHttpClient.cpp) and the module that
// speaks HTTP through libcurl (CurlExchange.cpp, built as ornika-exchange).
// The window loads the module only after its first frame, so that the
// loader maps libcurl and its dozens of libraries after, not before, it.
// Both sides are built from this header in one build: no stable ABI is
// promised beyond kExchangeInterface.

#include "TransferFailure.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

inline constexpr int kExchangeInterface = 4;
// The module's one exported function: returns its engine, or nullptr when
// built against another kExchangeInterface.
inline constexpr char kExchangeEntryPoint[] = "ornika_exchange_engine";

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
    QByteArray trustedPem;       // certificates trusted instead of the system's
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
    QByteArray body;
};

struct ExchangeResult
{
    enum Kind { Replied, Failed, BodyTooLarge, LibraryFailure } kind = Failed;
    ExchangeReply reply;     // Replied
    TransferFailure failure; // Failed; service is the caller's to fill in
    QString libraryError;    // LibraryFailure: libcurl's own text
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
};

// Carries hops one at a time; destroying it abandons a running one.
class ExchangeTransfer
{
public:
    using Done = std::function<void(ExchangeResult)>;
    virtual ~ExchangeTransfer() = default;
    // std::nullopt when the hop started; its Done comes later from the
    // event loop, exactly once unless stop() or the destructor come first.
    // Otherwise libcurl's text for why not.
    virtual std::optional<QString> start(const ExchangeHop &hop) = 0;
    virtual void stop() = 0;
    virtual ExchangeProgress progress() const = 0;
};

// The cookies and connections of one client, driven by the event loop of
// the thread that opened it. Its transfers must go before it.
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
