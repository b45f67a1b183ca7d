#pragma once

// Inside the module ornika-exchange: the exchange on libcurl. CurlSession is
// the multi handle on a thread of its own (CurlSession.cpp); CurlTransfer
// one hop on an easy handle of its own (CurlTransfer.cpp). What to send
// where, and what a reply means, is the client's (TrackingHttpClient.cpp).

#include "ExchangeEngine.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <curl/curl.h>

#include <array>
#include <chrono>
#include <memory>

namespace curlexchange {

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
struct ListCleanup
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiCleanup>;
using ShareHandle = std::unique_ptr<CURLSH, ShareCleanup>;
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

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
    static int onDebug(CURL *easy, curl_infotype type, char *data, size_t size, void *userp);
    void configureOnce();
    void configure(const ExchangeHop &hop);
    void choosePooling(const ExchangeHop &hop);
    void notePooling(long connects);
    TransferFailure describeFailure(CURLcode result);

    CurlSession &m_session;
    Done m_done;
    // Before the handle, which points at it until it goes.
    std::unique_ptr<curl_slist, ListCleanup> m_proxyHeaders;
    EasyHandle m_easy;
    QByteArray m_proxy;
    QByteArray m_proxyGiven; // m_proxy with the credentials, as libcurl has it
    // The peer this hop connects to first (the proxy, else the service),
    // when the hop started, and whether it opens a connection of its own.
    QByteArray m_peer;
    std::chrono::steady_clock::time_point m_startedAt;
    bool m_fresh = false;
    bool m_inMulti = false;
    unsigned long m_authWanted = 0;
    qint64 m_maxBodySize = 0;
    bool m_tooLarge = false;
    int m_status = 0;
    QByteArray m_reason;
    QByteArray m_body;
    // The Proxy-Authenticate values of the reply coming in, and of the last 407.
    QList<QByteArray> m_challenge;
    QList<QByteArray> m_lastChallenge;
    std::chrono::steady_clock::time_point m_lastActivity;
    std::array<char, CURL_ERROR_SIZE> m_errorText{};
    QString m_signInTrouble; // why GSS-API could not make the Kerberos sign-in
};

// The multi handle and what its transfers share. It and every CurlTransfer
// are used on the session's own thread only (CurlSession.cpp), so that a
// libcurl call that blocks (GSS-API waiting on a Kerberos server, a name
// lookup inside the library, a TLS library's handshake) holds up that
// thread and never the caller's.
class CurlSession final
{
public:
    // Starts libcurl, or says why it could not.
    std::optional<QString> open();
    ~CurlSession();

    CURLM *multi() const { return m_multi.get(); }
    CURLSH *share() const { return m_share.get(); }
    QSet<CurlTransfer *> running;

    // What the transfers saw of libcurl's connections to one peer: when
    // libcurl last closed one that a hop had left open (found dead, or dying
    // under a request), and until when the peer gets a fresh connection for
    // each hop because those it left open died before they were wanted (an
    // idle timer racing the next request): the request sent on a dead
    // connection, and libcurl's wait for it, are then saved.
    struct Peer
    {
        std::chrono::steady_clock::time_point leftOpenDied{};
        std::chrono::steady_clock::time_point freshUntil{};
    };
    QHash<QByteArray, Peer> peers;
    // The connections hops left open, by socket: whose, and since when.
    struct LeftOpen
    {
        QByteArray peer;
        std::chrono::steady_clock::time_point since;
    };
    QHash<curl_socket_t, LeftOpen> leftOpen;
    // libcurl's CURLOPT_CLOSESOCKETFUNCTION, for every connection.
    static int closeSocket(void *session, curl_socket_t socket);

private:
    bool m_closing = false;
    ShareHandle m_share;
    MultiHandle m_multi;
};

} // namespace curlexchange
