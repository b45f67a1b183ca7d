#pragma once

// How a check signs in to a proxy: which schemes it lets libcurl use, and
// when it answers a proxy's challenge once more; and Digest computed here,
// so that a proxy's nonce outlives libcurl's easy handle (a new one for each
// hop, see CurlTransfer.cpp). Pure functions: the client keeps what they are
// given (TrackingHttpClient.cpp).

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What is known when a request to a proxy is about to go.
struct SignInSituation
{
    bool password = false;        // a User (and Pass) for this proxy
    unsigned long loggedOn = 0;   // ProxyAuth schemes the system signs in with as the logged-on user
    unsigned long remembered = 0; // the scheme that signed in to this proxy last
    unsigned long offered = 0;    // the schemes of the proxy's last challenge; 0: none seen
    // The schemes this check has failed with already (a refused ticket,
    // Basic with the same password): not tried again.
    unsigned long refused = 0;
    // offered is the challenge of this check's last reply (a 407), which
    // the next request answers; sent is the scheme that request signed in
    // with (0: none), and sentAnswered says whether it answered a challenge
    // of this check itself rather than going unasked.
    bool challenged = false;
    unsigned long sent = 0;
    bool sentAnswered = false;
};

struct SignInChoice
{
    // ProxyAuth bits for the hop; 0: no credentials. One scheme alone goes
    // with the first request; with ProxyAuth::Only, once the proxy asks.
    unsigned long schemes = 0;
    // Negotiate as the logged-on user though there is a password (SSPI
    // would sign in with the name and password given).
    bool asLoggedOnUser = false;
    // The check's refused schemes from now on.
    unsigned long refused = 0;
};

// Negotiate first, then Digest, NTLM, Basic (libcurl's order too).
unsigned long bestScheme(unsigned long schemes);

// The password, or the logged-on user's sign-in, goes unasked only in the
// scheme that signed in last, and only while the proxy's last challenge
// offered it; else the proxy asks first (ProxyAuth::Only). A 407 whose
// challenge offers a scheme the check has not failed with is answered once,
// in the best one; one to credentials that answered the proxy's own
// challenge is a refusal (schemes 0), except that a refused ticket gives
// way to the password.
SignInChoice chooseSignIn(const SignInSituation &situation);

// What is kept of a sign-in that worked: nothing when the check gave up
// Negotiate that the proxy offered (the next check looks for a ticket again).
unsigned long schemeToRemember(unsigned long signedInWith, unsigned long refused, unsigned long offered);

// A proxy's Digest challenge (RFC 7616).
struct DigestChallenge
{
    QByteArray realm;
    QByteArray nonce;
    QByteArray opaque;    // null when absent
    QByteArray algorithm; // as the proxy wrote it; null when absent (MD5)
    bool qopAuth = false; // qop offers "auth"; without qop, RFC 2069's response
    bool userhash = false;
    bool stale = false;
};

// The Digest challenge among a 407's Proxy-Authenticate values, when there
// is one this program can answer (MD5 or SHA-256, their -sess forms; qop
// auth or none).
std::optional<DigestChallenge> digestChallenge(const QList<QByteArray> &proxyAuthenticate);

// The Proxy-Authorization value answering challenge for a request: method
// and uri as they go on the request line (the path, or host:port for
// CONNECT, as libcurl writes them), nc the count of the nonce's uses
// including this one.
QByteArray digestAuthorization(const DigestChallenge &challenge, const QString &user, const QString &password,
                               const QByteArray &method, const QByteArray &uri, quint32 nc, const QByteArray &cnonce);
