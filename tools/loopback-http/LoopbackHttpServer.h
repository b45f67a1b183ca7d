#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <utility>

namespace LoopbackHttpDetail {
class Connection;
class Listener;
}

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method;
    QByteArray target;  // as sent: "/a?b", or "http://host/a?b" when sent to a proxy
    QByteArray version;
    HttpHeaders headers; // in order received, names as sent
    int connectionIndex = 0;

    // Case-insensitive, first match; empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
};

// A handle on the connection that carried one request. Copies may be kept
// and used later (a timer, say); once the connection is gone every call is
// a no-op. Methods are const so that copies captured by lambdas stay usable.
class HttpResponder final
{
public:
    HttpResponder() = default;

    // Adds Content-Length unless the headers carry Content-Length or
    // Transfer-Encoding (none for 1xx, 204, 304; no body for HEAD).
    // The connection stays open unless the headers say "Connection: close"
    // or the client asked to close (then "Connection: close" is added).
    void send(int status, const QByteArray &reason, const HttpHeaders &headers,
              const QByteArray &body) const;
    void sendRaw(const QByteArray &bytes) const;  // exactly these bytes
    void close() const;                           // after pending bytes are flushed
    void reset() const;                           // abortive: the peer sees RST
    [[nodiscard]] QTcpSocket *socket() const;

private:
    friend class LoopbackHttpDetail::Connection;
    HttpResponder(QTcpSocket *socket, quint64 serial, bool headRequest, bool peerWantsClose);

    [[nodiscard]] LoopbackHttpDetail::Connection *liveConnection() const;

    QPointer<QTcpSocket> m_socket;
    quint64 m_serial = 0;
    bool m_headRequest = false;
    bool m_peerWantsClose = false;
};

// Scriptable HTTP/1.1 server on 127.0.0.1 for tests and local demos.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<void(const HttpRequest &, HttpResponder &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen(quint16 port = 0); // 127.0.0.1 only
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString origin() const; // "http://127.0.0.1:PORT"

    // Called once per request, after any Content-Length body has been
    // discarded. Without a handler every request gets an empty 404.
    void setHandler(Handler handler);

    [[nodiscard]] QList<HttpRequest> requests() const;
    [[nodiscard]] int connectionCount() const; // accepted so far
    // Accept connections but never read or answer them.
    void setSilent(bool silent);

    // Off for long runs, where keeping every request would grow without end.
    void setRecording(bool recording) { m_recording = recording; }

signals:
    void requestReceived();

private:
    friend class LoopbackHttpDetail::Connection;
    friend class LoopbackHttpDetail::Listener;

    void handleRequest(HttpRequest &&request, HttpResponder &responder);

    LoopbackHttpDetail::Listener *m_listener = nullptr;
    // Shared so that a handler may replace itself while running.
    std::shared_ptr<const Handler> m_handler;
    QList<HttpRequest> m_requests;
    int m_connectionCount = 0;
    bool m_silent = false;
    bool m_recording = true;
};
