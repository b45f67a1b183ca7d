#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>

#include <algorithm>
#include <cstring>

#ifdef Q_OS_WIN
#  include <winsock2.h>
#else
#  include <sys/socket.h>
#endif

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype MaxHeadBytes = 64 * 1024;

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Whether a comma-separated header (e.g. Connection) carries the token.
bool hasToken(const HttpHeaders &headers, QByteArrayView name, QByteArrayView token)
{
    for (const auto &[key, value] : headers) {
        if (!sameName(key, name))
            continue;
        QByteArrayView rest(value);
        while (!rest.isEmpty()) {
            const qsizetype comma = rest.indexOf(',');
            const QByteArrayView item = (comma < 0 ? rest : rest.first(comma)).trimmed();
            if (sameName(item, token))
                return true;
            if (comma < 0)
                break;
            rest = rest.sliced(comma + 1);
        }
    }
    return false;
}

bool isDigits(QByteArrayView text)
{
    return !text.isEmpty()
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void setAbortiveClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&option), sizeof option);
#else
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
}

} // namespace

namespace LoopbackHttpDetail {

// One accepted connection: buffers input, frames requests, hands them to the
// server one at a time.
class Connection final : public QTcpSocket
{
public:
    Connection(LoopbackHttpServer *server, int index, QObject *parent)
        : QTcpSocket(parent), m_server(server), m_index(index)
    {
        connect(this, &QTcpSocket::readyRead, this, &Connection::readIncoming);
        connect(this, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

    ~Connection() override
    {
        // ~QAbstractSocket may still emit; nothing of ours may run then.
        disconnect();
    }

    void readIncoming()
    {
        if (m_closing) {
            skip(bytesAvailable());
            return;
        }
        if (m_server->m_silent)
            return;
        const qint64 available = bytesAvailable();
        if (available > 0) {
            const qsizetype old = m_buffer.size();
            m_buffer.resize(old + available);
            const qint64 got = read(m_buffer.data() + old, available);
            m_buffer.resize(old + std::max<qint64>(got, 0));
        }
        parseBuffered();
    }

    void noteAnswered(quint64 serial)
    {
        if (serial <= m_answered)
            return;
        m_answered = serial;
        // A deferred answer lets the next pipelined request through.
        if (!m_dispatching && !m_resumeQueued && m_answered >= m_dispatched) {
            m_resumeQueued = true;
            QMetaObject::invokeMethod(this, [this] {
                m_resumeQueued = false;
                readIncoming();
            }, Qt::QueuedConnection);
        }
    }

    [[nodiscard]] bool isWritable() const
    {
        return !m_closing && state() == QAbstractSocket::ConnectedState;
    }

    void closeGracefully()
    {
        m_closing = true;
        if (state() != QAbstractSocket::UnconnectedState)
            disconnectFromHost();
    }

    void resetAbruptly()
    {
        m_closing = true;
        if (state() == QAbstractSocket::UnconnectedState)
            return;
        flush();
        setAbortiveClose(socketDescriptor());
        abort();
    }

private:
    void parseBuffered()
    {
        const QPointer<Connection> self(this);
        while (!m_closing && m_answered >= m_dispatched) {
            if (m_inBody) {
                const qint64 take = std::min<qint64>(m_bodyRemaining, m_buffer.size() - m_offset);
                m_offset += take;
                m_bodyRemaining -= take;
                if (m_bodyRemaining > 0)
                    break;
                m_inBody = false;
                dispatch();
                if (!self)
                    return;
                continue;
            }

            // Stray blank lines between requests are tolerated.
            while (m_offset < m_buffer.size()
                   && (m_buffer.at(m_offset) == '\r' || m_buffer.at(m_offset) == '\n'))
                ++m_offset;

            const qsizetype end = findHeadEnd();
            if (end < 0) {
                if (m_buffer.size() - m_offset > MaxHeadBytes)
                    fail("431 Request Header Fields Too Large"_ba);
                break;
            }
            if (end - m_offset > MaxHeadBytes) {
                fail("431 Request Header Fields Too Large"_ba);
                break;
            }
            const QByteArray error = parseHead(QByteArrayView(m_buffer).sliced(m_offset, end - m_offset));
            m_offset = end;
            m_scanned = end;
            if (!error.isEmpty()) {
                fail(error);
                break;
            }
            if (m_bodyRemaining > 0) {
                m_inBody = true;
                continue;
            }
            dispatch();
            if (!self)
                return;
        }
        compact();
    }

    void compact()
    {
        if (m_offset == m_buffer.size()) {
            m_buffer.resize(0); // keeps the capacity for the next request
            m_offset = 0;
            m_scanned = 0;
        } else if (m_offset > 4096 && m_offset * 2 > m_buffer.size()) {
            m_buffer.remove(0, m_offset);
            m_scanned = std::max<qsizetype>(m_scanned - m_offset, 0);
            m_offset = 0;
        }
    }

    // Index just past the blank line ending the head, or -1 for "need more".
    qsizetype findHeadEnd()
    {
        const char *data = m_buffer.constData();
        const qsizetype size = m_buffer.size();
        qsizetype pos = std::max(m_offset, m_scanned);
        while (pos < size) {
            const void *hit = std::memchr(data + pos, '\n', size_t(size - pos));
            if (!hit)
                break;
            const qsizetype nl = static_cast<const char *>(hit) - data;
            if (nl + 1 >= size) {
                m_scanned = nl;
                return -1;
            }
            if (data[nl + 1] == '\n')
                return nl + 2;
            if (data[nl + 1] == '\r') {
                if (nl + 2 >= size) {
                    m_scanned = nl;
                    return -1;
                }
                if (data[nl + 2] == '\n')
                    return nl + 3;
            }
            pos = nl + 1;
        }
        m_scanned = size;
        return -1;
    }

    // Fills m_pending; returns a status line on a request we cannot frame.
    QByteArray parseHead(QByteArrayView head)
    {
        m_pending = HttpRequest{};
        m_pending.connectionIndex = m_index;
        m_bodyRemaining = 0;

        bool first = true;
        while (!head.isEmpty()) {
            const qsizetype nl = head.indexOf('\n');
            QByteArrayView line = nl < 0 ? head : head.first(nl);
            head = nl < 0 ? QByteArrayView() : head.sliced(nl + 1);
            if (line.endsWith('\r'))
                line.chop(1);

            if (first) {
                first = false;
                const qsizetype sp1 = line.indexOf(' ');
                const qsizetype sp2 = sp1 < 0 ? -1 : line.indexOf(' ', sp1 + 1);
                if (sp1 <= 0 || sp2 <= sp1 + 1)
                    return "400 Bad Request"_ba;
                const QByteArrayView version = line.sliced(sp2 + 1);
                if (!version.startsWith("HTTP/"))
                    return "400 Bad Request"_ba;
                m_pending.method = line.first(sp1).toByteArray();
                m_pending.target = line.sliced(sp1 + 1, sp2 - sp1 - 1).toByteArray();
                m_pending.version = version.toByteArray();
                continue;
            }
            if (line.isEmpty())
                break;
            if (line.front() == ' ' || line.front() == '\t') {
                // Obsolete line folding continues the previous value.
                if (m_pending.headers.isEmpty())
                    return "400 Bad Request"_ba;
                QByteArray &value = m_pending.headers.last().second;
                value += ' ';
                value += line.trimmed();
                continue;
            }
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return "400 Bad Request"_ba;
            const QByteArrayView name = line.first(colon);
            if (name.contains(' ') || name.contains('\t'))
                return "400 Bad Request"_ba;
            m_pending.headers.append({name.toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
        }

        if (m_pending.hasHeader("Transfer-Encoding"))
            return "501 Not Implemented"_ba;
        bool haveLength = false;
        for (const auto &[name, value] : std::as_const(m_pending.headers)) {
            if (!sameName(name, "Content-Length"))
                continue;
            if (!isDigits(value) || value.size() > 18)
                return "400 Bad Request"_ba;
            const qint64 length = value.toLongLong();
            if (haveLength && length != m_bodyRemaining)
                return "400 Bad Request"_ba;
            haveLength = true;
            m_bodyRemaining = length;
        }
        return {};
    }

    void dispatch()
    {
        const bool wantsClose = hasToken(m_pending.headers, "Connection", "close")
            || (m_pending.version == "HTTP/1.0"
                && !hasToken(m_pending.headers, "Connection", "keep-alive"));
        const bool head = m_pending.method == "HEAD";
        HttpResponder responder(this, ++m_dispatched, head, wantsClose);
        m_dispatching = true;
        const QPointer<Connection> self(this);
        m_server->handleRequest(std::move(m_pending), responder);
        if (self)
            m_dispatching = false;
    }

    void fail(const QByteArray &statusLine)
    {
        if (isWritable()) {
            write("HTTP/1.1 " + statusLine
                  + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
        closeGracefully();
    }

    LoopbackHttpServer *m_server;
    QByteArray m_buffer;
    HttpRequest m_pending;
    qsizetype m_offset = 0;  // start of what is not parsed yet
    qsizetype m_scanned = 0; // the head-end search resumes here
    qint64 m_bodyRemaining = 0;
    quint64 m_dispatched = 0;
    quint64 m_answered = 0;
    int m_index;
    bool m_inBody = false;
    bool m_closing = false;
    bool m_dispatching = false;
    bool m_resumeQueued = false;
};

class Listener final : public QTcpServer
{
public:
    explicit Listener(LoopbackHttpServer *server) : QTcpServer(server), m_server(server) { }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *connection = new Connection(m_server, m_server->m_connectionCount, this);
        if (!connection->setSocketDescriptor(descriptor)) {
            delete connection;
            return;
        }
        ++m_server->m_connectionCount;
        // Scripted replies often come in small pieces; Nagle would stall them.
        connection->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    }

private:
    LoopbackHttpServer *m_server;
};

} // namespace LoopbackHttpDetail

using LoopbackHttpDetail::Connection;

// ---- HttpRequest ----------------------------------------------------------

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return std::any_of(headers.cbegin(), headers.cend(),
                       [name](const auto &entry) { return sameName(entry.first, name); });
}

// ---- HttpResponder --------------------------------------------------------

HttpResponder::HttpResponder(QTcpSocket *socket, quint64 serial, bool headRequest,
                             bool peerWantsClose)
    : m_socket(socket), m_serial(serial), m_headRequest(headRequest),
      m_peerWantsClose(peerWantsClose)
{
}

Connection *HttpResponder::liveConnection() const
{
    // Every socket handed out is one of ours.
    auto *connection = static_cast<Connection *>(m_socket.data());
    return connection && connection->isWritable() ? connection : nullptr;
}

void HttpResponder::send(int status, const QByteArray &reason, const HttpHeaders &headers,
                         const QByteArray &body) const
{
    Connection *connection = liveConnection();
    if (!connection)
        return;

    const bool interim = status >= 100 && status < 200;
    const bool bodyless = interim || status == 204 || status == 304;
    bool framed = false;
    bool hasConnection = false;
    bool closeAfter = false;
    qsizetype size = 64 + reason.size() + (m_headRequest || bodyless ? 0 : body.size());
    for (const auto &[name, value] : headers) {
        size += name.size() + value.size() + 4;
        if (sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding"))
            framed = true;
        if (sameName(name, "Connection"))
            hasConnection = true;
    }
    if (hasToken(headers, "Connection", "close"))
        closeAfter = true;

    QByteArray out;
    out.reserve(size);
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reason;
    out += "\r\n";
    for (const auto &[name, value] : headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!framed && !bodyless) {
        out += "Content-Length: ";
        out += QByteArray::number(body.size());
        out += "\r\n";
    }
    if (m_peerWantsClose && !interim) {
        closeAfter = true;
        if (!hasConnection)
            out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!m_headRequest && !bodyless)
        out += body;

    connection->write(out);
    connection->noteAnswered(m_serial);
    if (closeAfter)
        connection->closeGracefully();
}

void HttpResponder::sendRaw(const QByteArray &bytes) const
{
    if (Connection *connection = liveConnection()) {
        connection->write(bytes);
        connection->noteAnswered(m_serial);
    }
}

void HttpResponder::close() const
{
    if (m_socket)
        static_cast<Connection *>(m_socket.data())->closeGracefully();
}

void HttpResponder::reset() const
{
    if (m_socket)
        static_cast<Connection *>(m_socket.data())->resetAbruptly();
}

QTcpSocket *HttpResponder::socket() const
{
    return m_socket.data();
}

// ---- LoopbackHttpServer ---------------------------------------------------

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent), m_listener(new LoopbackHttpDetail::Listener(this))
{
    // Many clients at once (soak runs) must not be refused by a short backlog.
    m_listener->setListenBacklogSize(1024);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Connections call back into this object; end them while it is whole.
    delete m_listener;
}

bool LoopbackHttpServer::listen(quint16 port)
{
    if (m_listener->isListening())
        m_listener->close();
    return m_listener->listen(QHostAddress(QHostAddress::LocalHost), port);
}

quint16 LoopbackHttpServer::port() const
{
    return m_listener->serverPort();
}

QString LoopbackHttpServer::origin() const
{
    return u"http://127.0.0.1:%1"_s.arg(port());
}

void LoopbackHttpServer::setHandler(Handler handler)
{
    m_handler = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

QList<HttpRequest> LoopbackHttpServer::requests() const
{
    return m_requests;
}

int LoopbackHttpServer::connectionCount() const
{
    return m_connectionCount;
}

void LoopbackHttpServer::setSilent(bool silent)
{
    if (m_silent == silent)
        return;
    m_silent = silent;
    if (silent)
        return;
    // Data that arrived while silent raised no further readyRead.
    const auto sockets = m_listener->findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket *socket : sockets) {
        auto *connection = static_cast<Connection *>(socket);
        QMetaObject::invokeMethod(connection, &Connection::readIncoming, Qt::QueuedConnection);
    }
}

void LoopbackHttpServer::handleRequest(HttpRequest &&request, HttpResponder &responder)
{
    // A local copy: the handler may spin an event loop that appends more.
    const HttpRequest received = std::move(request);
    if (m_recording)
        m_requests.append(received);
    const std::shared_ptr<const Handler> handler = m_handler;
    if (handler)
        (*handler)(received, responder);
    else
        responder.send(404, "Not Found"_ba, {}, {});
    emit requestReceived();
}
