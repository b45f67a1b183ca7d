#pragma once

// Inside the module ornika-exchange: the exchange on libcurl. CurlSession is
// the multi handle driven by Qt's event loop (CurlSession.cpp); CurlTransfer
// one hop on an easy handle of its own (CurlTransfer.cpp). What to send
// where, and what a reply means, is the client's (TrackingHttpClient.cpp).

#include "ExchangeEngine.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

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
    // whether it was expected to take a connection left open, and whether
    // it opens a connection of its own instead.
    QByteArray m_peer;
    bool m_expectsPooled = false;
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

    bool speaksTlsToProxies() const override
    {
        return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTPS_PROXY) != 0;
    }

    CURLM *multi() const { return m_multi.get(); }
    CURLSH *share() const { return m_share.get(); }
    QSet<CurlTransfer *> running;

    // What the transfers saw of libcurl's connections to one peer: when each
    // connection left open went back to the pool, and until when the peer
    // gets a fresh connection for each hop because those it left open had
    // died by the time they were wanted (an idle timer racing the next
    // request): the request sent on a dead connection, and libcurl's wait for
    // it, are then saved.
    struct Peer
    {
        QList<std::chrono::steady_clock::time_point> leftOpen;
        std::chrono::steady_clock::time_point freshUntil{};
    };
    QHash<QByteArray, Peer> peers;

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

} // namespace curlexchange
