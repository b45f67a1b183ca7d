// The multi handle on a thread of its own. The caller's thread (the
// window's, or ornika-track's) hands it hops through a locked queue and
// wakes it with curl_multi_wakeup; it waits in curl_multi_poll, drives the
// transfers with curl_multi_perform, and posts what ended back to the
// caller's event loop. A libcurl call that blocks (GSS-API waiting on a
// Kerberos server, a name lookup inside the library, a TLS library's
// handshake) has no socket an event loop could watch: here it stops only
// this thread, while the caller's limits, cancels and window go on, and
// what the thread reports for a hop the caller has left is dropped.

#include "CurlExchange.h"

#include <QHash>
#include <QObject>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace Qt::StringLiterals;

namespace curlexchange {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end of a session waits for its thread to put libcurl away;
// a thread still inside a call that blocks is left to end by itself.
constexpr std::chrono::milliseconds kJoinWithin{250};

struct Command
{
    enum Kind { Start, Stop, Drop } kind = Start;
    quint64 transfer = 0;
    quint64 hop = 0; // Start: which of the transfer's hops
    ExchangeHop what;
};

struct Completion
{
    quint64 transfer = 0;
    quint64 hop = 0;
    ExchangeResult result;
};

struct Snapshot
{
    quint64 hop = 0;
    ExchangeProgress progress;
};

// What the two threads share, under its lock. Each side holds it, and the
// last to let go frees it: a thread that comes back from a blocked call
// after the caller has gone finds it still there, and finds that no one
// wants its news.
struct Channel
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Command> commands;
    bool closing = false;
    bool exited = false;
    // Woken by curl_multi_wakeup, until closing.
    CURLM *multi = nullptr;
    std::vector<Completion> completions;
    // On the caller's thread; null once the caller's side has gone.
    QObject *receiver = nullptr;
    std::function<void()> deliver;
    bool deliveryPosted = false;
    std::unordered_map<quint64, Snapshot> progress;
    // When the thread went into the libcurl call it is in; unset while it
    // waits for sockets.
    std::optional<Clock::time_point> busySince;
};

// The session's thread: everything of libcurl's is used here only.
class SessionThread
{
public:
    SessionThread(std::shared_ptr<Channel> channel, std::unique_ptr<CurlSession> session)
        : m_channel(std::move(channel))
        , m_session(std::move(session))
    {
    }
    void run();

private:
    struct Held
    {
        std::unique_ptr<CurlTransfer> transfer;
        quint64 hop = 0;
        Clock::duration busy{}; // this hop's time inside libcurl's calls
    };
    void apply(Command &command);
    void finishDone();
    void failRunning(const QString &what);
    void account(Clock::time_point began, const std::vector<quint64> &held);
    void publish();

    std::shared_ptr<Channel> m_channel;
    std::unique_ptr<CurlSession> m_session;
    std::unordered_map<quint64, Held> m_transfers;
    std::vector<Completion> m_done;
};

void SessionThread::run()
{
    for (;;) {
        std::deque<Command> commands;
        const Clock::time_point began = Clock::now();
        {
            const std::lock_guard lock(m_channel->mutex);
            if (m_channel->closing)
                break;
            commands.swap(m_channel->commands);
            m_channel->busySince = began;
        }
        for (Command &command : commands)
            apply(command);
        std::vector<quint64> held;
        for (const auto &[id, h] : m_transfers) {
            if (h.transfer->running())
                held.push_back(id);
        }
        int left = 0;
        if (const CURLMcode performed = curl_multi_perform(m_session->multi(), &left); performed != CURLM_OK)
            failRunning(u"curl_multi_perform, код %1"_s.arg(int(performed)));
        finishDone();
        account(began, held);
        publish();
        // libcurl shortens the wait to its own next timeout.
        const CURLMcode polled = curl_multi_poll(m_session->multi(), nullptr, 0, 60'000, nullptr);
        if (polled != CURLM_OK) {
            // The multi handle's failure ends what runs on it; then only a
            // new command can give the next poll a chance.
            failRunning(u"curl_multi_poll, код %1"_s.arg(int(polled)));
            publish();
            std::unique_lock lock(m_channel->mutex);
            m_channel->changed.wait(lock, [&] { return m_channel->closing || !m_channel->commands.empty(); });
        }
    }
    // The transfers leave the multi handle before it goes.
    m_transfers.clear();
    m_session.reset();
    const std::lock_guard lock(m_channel->mutex);
    m_channel->exited = true;
    m_channel->changed.notify_all();
}

void SessionThread::apply(Command &command)
{
    if (command.kind == Command::Drop) {
        m_transfers.erase(command.transfer);
        return;
    }
    const auto found = m_transfers.find(command.transfer);
    if (command.kind == Command::Stop) {
        if (found != m_transfers.end())
            found->second.transfer->stop();
        return;
    }
    Held &held = m_transfers[command.transfer];
    if (!held.transfer) {
        // Called here, inside libcurl's calls: it only queues the news.
        held.transfer = std::make_unique<CurlTransfer>(*m_session, [this, id = command.transfer](ExchangeResult r) {
            const auto it = m_transfers.find(id);
            m_done.push_back({id, it == m_transfers.end() ? 0 : it->second.hop, std::move(r)});
        });
    }
    held.hop = command.hop;
    held.busy = {};
    if (const auto refused = held.transfer->start(command.what)) {
        Completion failed{command.transfer, command.hop, {}};
        failed.result.kind = ExchangeResult::LibraryFailure;
        failed.result.libraryError = *refused;
        m_done.push_back(std::move(failed));
    }
}

void SessionThread::finishDone()
{
    int left = 0;
    while (CURLMsg *message = curl_multi_info_read(m_session->multi(), &left)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // Copied before finish() removes the handle, which frees the message.
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        CurlTransfer *transfer = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &transfer);
        if (transfer)
            transfer->finish(result);
    }
}

void SessionThread::failRunning(const QString &what)
{
    ExchangeResult failed;
    failed.kind = ExchangeResult::LibraryFailure;
    failed.libraryError = what;
    for (CurlTransfer *transfer : QSet(m_session->running))
        transfer->report(failed);
}

// A transfer that ran through a call was held up from its last bytes in
// that call (or the call's start) to the call's end: time spent taking
// bytes in is progress, time spent in GSS-API after them is not.
void SessionThread::account(Clock::time_point began, const std::vector<quint64> &held)
{
    const Clock::time_point now = Clock::now();
    for (quint64 id : held) {
        const auto it = m_transfers.find(id);
        if (it == m_transfers.end())
            continue;
        const Clock::time_point from = std::max(began, it->second.transfer->progress().lastActivity);
        if (now > from)
            it->second.busy += now - from;
    }
    for (Completion &completion : m_done) {
        if (const auto it = m_transfers.find(completion.transfer); it != m_transfers.end())
            completion.result.libraryBusy = it->second.busy;
    }
}

void SessionThread::publish()
{
    std::vector<std::pair<quint64, Snapshot>> seen;
    for (const auto &[id, held] : m_transfers) {
        if (held.transfer->running()) {
            seen.push_back({id, {held.hop, held.transfer->progress()}});
            seen.back().second.progress.libraryBusy = held.busy;
        }
    }
    const std::lock_guard lock(m_channel->mutex);
    m_channel->busySince.reset();
    for (auto &[id, snapshot] : seen) {
        const auto known = m_channel->progress.find(id);
        if (known != m_channel->progress.end() && known->second.hop == snapshot.hop)
            known->second.progress = snapshot.progress;
    }
    if (m_done.empty())
        return;
    std::move(m_done.begin(), m_done.end(), std::back_inserter(m_channel->completions));
    m_done.clear();
    // The receiver is alive while it is set: the caller clears it, under
    // this lock, before it destroys it, and its destruction drops the event.
    if (m_channel->receiver && !m_channel->deliveryPosted) {
        m_channel->deliveryPosted = true;
        QMetaObject::invokeMethod(m_channel->receiver, m_channel->deliver, Qt::QueuedConnection);
    }
}

class CallerSession;

// A transfer as the caller sees it: commands to the session's thread, and
// the progress that thread last published.
class CallerTransfer final : public ExchangeTransfer
{
public:
    CallerTransfer(CallerSession &session, quint64 id, Done done)
        : m_session(session)
        , m_id(id)
        , m_done(std::move(done))
    {
    }
    ~CallerTransfer() override;

    std::optional<QString> start(const ExchangeHop &hop) override;
    void stop() override;
    ExchangeProgress progress() const override;
    // On the caller's thread, from the session's delivery; may destroy this and more.
    void deliver(quint64 hop, ExchangeResult result);

private:
    CallerSession &m_session;
    const quint64 m_id;
    Done m_done;
    quint64 m_hop = 0;
    bool m_running = false;
};

class CallerSession final : public ExchangeSession
{
public:
    CallerSession() = default;
    ~CallerSession() override;

    // Opens libcurl here and starts the session's thread, or says why not.
    std::optional<QString> open();

    std::unique_ptr<ExchangeTransfer> newTransfer(ExchangeTransfer::Done done) override
    {
        auto transfer = std::make_unique<CallerTransfer>(*this, ++m_lastId, std::move(done));
        m_transfers.insert(m_lastId, transfer.get());
        return transfer;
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

    void post(Command command);
    Channel &channel() const { return *m_channel; }
    void forget(quint64 id) { m_transfers.remove(id); }

private:
    void deliver();

    std::shared_ptr<Channel> m_channel = std::make_shared<Channel>();
    std::thread m_thread;
    // Receives the thread's deliveries on the caller's thread.
    QObject m_context;
    QHash<quint64, CallerTransfer *> m_transfers;
    quint64 m_lastId = 0;
    // Expires with the session: a Done may destroy it while we deliver.
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

std::optional<QString> CallerSession::open()
{
    auto session = std::make_unique<CurlSession>();
    if (auto failed = session->open())
        return failed;
    m_channel->multi = session->multi();
    m_channel->receiver = &m_context;
    m_channel->deliver = [this] { deliver(); };
    // The thread holds the channel and the session; the caller's side only
    // the channel.
    try {
        m_thread = std::thread([runner = std::make_shared<SessionThread>(m_channel, std::move(session))] {
            runner->run();
        });
    } catch (const std::system_error &e) {
        // The session went with the thread that never started.
        m_channel->multi = nullptr;
        m_channel->receiver = nullptr;
        return u"std::thread: %1"_s.arg(QString::fromLocal8Bit(e.what()));
    }
    return std::nullopt;
}

CallerSession::~CallerSession()
{
    // Transfers still made on this session (against the contract) hear nothing more.
    for (CallerTransfer *transfer : std::as_const(m_transfers))
        transfer->stop();
    std::unique_lock lock(m_channel->mutex);
    m_channel->closing = true;
    m_channel->receiver = nullptr;
    m_channel->deliver = nullptr;
    if (m_channel->multi)
        curl_multi_wakeup(m_channel->multi);
    m_channel->changed.notify_all();
    if (!m_thread.joinable())
        return;
    const bool exited = m_channel->changed.wait_for(lock, kJoinWithin, [&] { return m_channel->exited; });
    lock.unlock();
    if (exited)
        m_thread.join();
    else
        m_thread.detach();
}

void CallerSession::post(Command command)
{
    const std::lock_guard lock(m_channel->mutex);
    if (command.kind == Command::Start)
        m_channel->progress[command.transfer] = {command.hop, {Clock::now()}};
    else if (command.kind == Command::Drop)
        m_channel->progress.erase(command.transfer);
    m_channel->commands.push_back(std::move(command));
    curl_multi_wakeup(m_channel->multi);
    m_channel->changed.notify_all();
}

void CallerSession::deliver()
{
    std::vector<Completion> completions;
    {
        const std::lock_guard lock(m_channel->mutex);
        completions.swap(m_channel->completions);
        m_channel->deliveryPosted = false;
    }
    const std::weak_ptr<char> guard = m_alive;
    for (Completion &completion : completions) {
        // A Done may have destroyed this transfer, another one, or the session.
        if (guard.expired())
            return;
        if (CallerTransfer *transfer = m_transfers.value(completion.transfer))
            transfer->deliver(completion.hop, std::move(completion.result));
    }
}

CallerTransfer::~CallerTransfer()
{
    m_session.forget(m_id);
    m_session.post({Command::Drop, m_id, 0, {}});
}

std::optional<QString> CallerTransfer::start(const ExchangeHop &hop)
{
    m_running = true;
    m_session.post({Command::Start, m_id, ++m_hop, hop});
    return std::nullopt;
}

void CallerTransfer::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_session.post({Command::Stop, m_id, 0, {}});
}

ExchangeProgress CallerTransfer::progress() const
{
    Channel &channel = m_session.channel();
    const std::lock_guard lock(channel.mutex);
    ExchangeProgress p;
    if (const auto known = channel.progress.find(m_id); known != channel.progress.end())
        p = known->second.progress;
    // The thread is still in a call: the snapshot is from before it, and
    // whatever the call brings or holds up is counted from its start.
    if (channel.busySince) {
        p.libraryBusy += Clock::now() - *channel.busySince;
        p.lastActivity = std::max(p.lastActivity, *channel.busySince);
    }
    return p;
}

void CallerTransfer::deliver(quint64 hop, ExchangeResult result)
{
    // The end of a hop stopped or followed by another one is no news.
    if (!m_running || hop != m_hop)
        return;
    m_running = false;
    // Done may destroy this transfer, and with it m_done.
    const Done done = m_done;
    done(std::move(result));
}

class CurlEngine final : public ExchangeEngine
{
public:
    std::unique_ptr<ExchangeSession> openSession(QString &error) override
    {
        auto session = std::make_unique<CallerSession>();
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
    // libcurl's own limit is four idle connections for each transfer running
    // at the time: as a batch of checks side by side thins out, it would close
    // those the next checks are about to take. Sixteen checks side by side,
    // each with a redirect's hosts, stay well inside this.
    curl_multi_setopt(m_multi.get(), CURLMOPT_MAXCONNECTS, 64L);
    return std::nullopt;
}

CurlSession::~CurlSession()
{
    m_closing = true;
    m_multi.reset();
    m_share.reset();
}

} // namespace curlexchange

using curlexchange::CurlEngine;

extern "C" Q_DECL_EXPORT ExchangeEngine *ornika_exchange_engine(int interfaceVersion)
{
    static CurlEngine engine;
    return interfaceVersion == kExchangeInterface ? &engine : nullptr;
}
