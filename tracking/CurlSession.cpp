// The multi handle on Qt's event loop: libcurl's sockets watched by
// notifiers, its timer a QTimer, as curl's own event-loop examples drive it.

#include "CurlExchange.h"

using namespace Qt::StringLiterals;

namespace curlexchange {
namespace {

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

} // namespace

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

} // namespace curlexchange

using curlexchange::CurlEngine;

extern "C" Q_DECL_EXPORT ExchangeEngine *ornika_exchange_engine(int interfaceVersion)
{
    static CurlEngine engine;
    return interfaceVersion == kExchangeInterface ? &engine : nullptr;
}
