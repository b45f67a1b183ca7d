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

class QTcpServer;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

// One request head. The clients we serve send no request bodies.
struct HttpRequest
{
    QByteArray method;
    QByteArray target;   // as sent: "/a?b", or "http://host/a?b" when sent to a proxy
    HttpHeaders headers; // in order received, names as sent
    int connectionIndex = 0;

    // Case-insensitive, first match; empty when absent.
    [[nodiscard]] QByteArray header(QByteArrayView name) const;
    [[nodiscard]] bool hasHeader(QByteArrayView name) const;
};

// A handle on the connection that carried one request. Copies may be kept
// and used later (from a timer, say); once the connection is closed or gone
// every call does nothing.
class HttpResponder final
{
public:
    // Adds Content-Length unless the headers frame the body themselves
    // (Content-Length or Transfer-Encoding); no body for HEAD. The
    // connection stays open.
    void send(int status, const QByteArray &reason, const HttpHeaders &headers,
              const QByteArray &body) const;
    void sendRaw(const QByteArray &bytes) const; // exactly these bytes
    void close() const;                          // after pending bytes are flushed
    void reset() const;                          // abortive: the peer sees RST
    [[nodiscard]] QTcpSocket *socket() const { return m_socket.data(); }

private:
    friend class LoopbackHttpServer;
    HttpResponder(QTcpSocket *socket, bool headRequest) : m_socket(socket), m_headRequest(headRequest) {}

    QPointer<QTcpSocket> m_socket;
    bool m_headRequest = false;
};

// Scriptable HTTP/1.1 server on 127.0.0.1 for tests, benchmarks and the
// sample service: a QTcpServer and a handler, as qtbase's own test server.
class LoopbackHttpServer final : public QObject
{
public:
    using Handler = std::function<void(const HttpRequest &, HttpResponder &)>;

    explicit LoopbackHttpServer(QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    bool listen(quint16 port = 0); // 127.0.0.1 only
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QString origin() const; // "http://127.0.0.1:PORT"

    // Called once per request. Without a handler every request gets an empty 404.
    void setHandler(Handler handler);

    [[nodiscard]] QList<HttpRequest> requests() const { return m_requests; }
    [[nodiscard]] int connectionCount() const { return int(m_connections.size()); } // accepted so far
    // Accept connections but never read or answer them.
    void setSilent(bool silent);
    // Off for long runs, where keeping every request would grow without end.
    void setRecording(bool recording) { m_recording = recording; }

private:
    void accept();
    void readFrom(QTcpSocket *connection, int index);

    QTcpServer *m_listener;
    QList<QPointer<QTcpSocket>> m_connections; // by index
    // Shared so that a handler may replace itself while running.
    std::shared_ptr<const Handler> m_handler;
    QList<HttpRequest> m_requests;
    bool m_silent = false;
    bool m_recording = true;
};
