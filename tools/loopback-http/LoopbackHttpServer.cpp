/*
 * Accepts loopback TCP connections, cuts complete request heads out of the incoming bytes and
 * hands each one to a replaceable handler with a responder for its socket. A connection's position
 * in m_connections is also the index its requests carry. Both readyRead and the end of silent mode
 * lead to readFrom(), which parses, records if asked, and then calls the handler or answers 404.
 * Responders hold the socket weakly, so a reply may come during the handler call or long after it.
 * Everything runs on the event loop of the server's thread.
 */
#include "LoopbackHttpServer.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>

#include <algorithm>
#include <optional>

#ifdef Q_OS_WIN
#  include <winsock2.h>
#else
#  include <sys/socket.h>
#endif

using namespace Qt::StringLiterals;

namespace {

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool writable(const QTcpSocket *socket)
{
    // After disconnectFromHost() a socket with unsent bytes is in ClosingState, not
    // ConnectedState, so later sends on it are dropped while the earlier bytes still go out.
    return socket && socket->state() == QAbstractSocket::ConnectedState;
}

// The head up to, not including, its blank line.
std::optional<HttpRequest> parseHead(const QByteArray &head)
{
    // Splitting at '\n' leaves a '\r' on the lines before the last; the trimmed() calls below
    // remove it. split() yields at least one element even for an empty head, so front() always
    // exists.
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/"))
        return std::nullopt;
    HttpRequest request{requestLine[0], requestLine[1], {}, 0};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Rejects a line without a colon (-1) as well as one with an empty name (0); one such line
        // fails the whole head, and readFrom() answers 400.
        if (colon <= 0)
            return std::nullopt;
        request.headers.append({lines[i].first(colon), lines[i].sliced(colon + 1).trimmed()});
    }
    return request;
}

} // namespace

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

void HttpResponder::send(int status, const QByteArray &reason, const HttpHeaders &headers,
                         const QByteArray &body) const
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    bool framed = false;
    for (const auto &[name, value] : headers) {
        out += name + ": " + value + "\r\n";
        framed = framed || sameName(name, "Content-Length") || sameName(name, "Transfer-Encoding");
    }
    // For HEAD the length is still that of the body a GET would have had; just the body itself is
    // left out below.
    if (!framed)
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n";
    if (!m_headRequest)
        out += body;
    sendRaw(out);
}

void HttpResponder::sendRaw(const QByteArray &bytes) const
{
    if (writable(m_socket))
        m_socket->write(bytes);
}

void HttpResponder::close() const
{
    if (writable(m_socket))
        m_socket->disconnectFromHost();
}

void HttpResponder::reset() const
{
    if (!writable(m_socket))
        return;
    // abort() discards what Qt still buffers, so bytes sent before reset() are pushed to the
    // system first. The linger option has to be set before abort() too, while the descriptor is
    // still open.
    m_socket->flush();
    // A zero linger time makes the close send RST instead of FIN.
    linger option{};
    option.l_onoff = 1;
    option.l_linger = 0;
#ifdef Q_OS_WIN
    ::setsockopt(static_cast<SOCKET>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                 reinterpret_cast<const char *>(&option), sizeof option);
#else
    ::setsockopt(static_cast<int>(m_socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
#endif
    m_socket->abort();
}

LoopbackHttpServer::LoopbackHttpServer(QObject *parent)
    : QObject(parent), m_listener(new QTcpServer(this))
{
    // Many clients at once (soak runs) must not be refused by a short backlog.
    m_listener->setListenBacklogSize(1024);
    connect(m_listener, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    // Closing sockets still emit; nothing of ours may run then.
    for (const QPointer<QTcpSocket> &socket : std::as_const(m_connections)) {
        if (socket)
            socket->disconnect(this);
    }
    // Accepted sockets are children of the listener. Deleting it here, rather than leaving it to
    // ~QObject, destroys them while this object's members still exist.
    delete m_listener;
}

bool LoopbackHttpServer::listen(quint16 port)
{
    // QTcpServer refuses to listen twice, so a second call gives up the old port first.
    // Connections already accepted stay open.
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
    // An empty function is stored as a null pointer, which is what readFrom() tests before falling
    // back to 404.
    m_handler = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
}

void LoopbackHttpServer::setSilent(bool silent)
{
    m_silent = silent;
    if (silent)
        return;
    // What arrived while silent raises no further readyRead.
    for (qsizetype i = 0; i < m_connections.size(); ++i) {
        // Queued, so no handler runs inside setSilent(). The captured QPointer turns null if the
        // socket is deleted before its turn comes.
        QMetaObject::invokeMethod(this, [this, socket = m_connections[i], index = int(i)] {
            if (socket)
                readFrom(socket, index);
        }, Qt::QueuedConnection);
    }
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket *socket = m_listener->nextPendingConnection()) {
        // Taken before the append, so the first connection gets 0. Entries are never removed, even
        // when their socket is gone, which keeps the indexes stable.
        const int index = int(m_connections.size());
        m_connections.append(socket);
        // Scripted replies often come in small pieces; Nagle would stall them.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, index] { readFrom(socket, index); });
        // The socket itself is the context here, so the destructor's disconnect(this) leaves this
        // connection in place.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void LoopbackHttpServer::readFrom(QTcpSocket *connection, int index)
{
    // A handler that runs an event loop may see the connection go.
    const QPointer<QTcpSocket> socket(connection);
    // A closed connection ignores what else arrives.
    while (!m_silent && writable(socket)) {
        // Peeking leaves an incomplete head in the socket, to be searched again when more bytes
        // arrive. The loop is needed because one readyRead may bring several requests.
        const QByteArray buffered = socket->peek(socket->bytesAvailable());
        const qsizetype end = buffered.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        // Removed before the handler runs, so a nested read starts at the next request. For "GET /
        // HTTP/1.1\r\nHost: a\r\n\r\n" end is 23 and all 27 bytes are skipped.
        socket->skip(end + 4);
        std::optional<HttpRequest> request = parseHead(buffered.first(end));
        if (!request) {
            socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            socket->disconnectFromHost();
            return;
        }
        request->connectionIndex = index;
        if (m_recording)
            m_requests.append(*request);
        HttpResponder responder(socket, request->method == "HEAD");
        // Held here: the handler may replace itself.
        const std::shared_ptr<const Handler> handler = m_handler;
        if (handler)
            (*handler)(*request, responder);
        else
            responder.send(404, "Not Found"_ba, {}, {});
    }
}
