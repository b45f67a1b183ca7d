#pragma once

#include "HttpResponse.h"
#include "ProxySettings.h"

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkReply;
class ClientProxyFactory;


// The program's one HTTP client: in-memory cookies, at most five redirects,
// the service's User-Agent and either the proxy from config.ini or the
// system's proxy configuration. Lives as long as the window.
class TrackingHttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingHttpClient)

public:
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kMaxBodySize = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{30'000};
    static constexpr std::chrono::milliseconds kDefaultCheckDeadline{120'000};
    static constexpr QByteArrayView kUserAgent = "OrnikaTracking WebClient (Brimvex Soft)/1.0";

    explicit TrackingHttpClient(QObject *parent = nullptr);
    ~TrackingHttpClient() override;

    // A non-empty host routes every later request through that proxy;
    // an empty one hands the choice back to the system configuration.
    void setProxySettings(const TProxySettings &settings);
    const TProxySettings &proxySettings() const { return m_proxy; }

    // A request that sees no network progress for this long fails.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }
    std::chrono::milliseconds transferTimeout() const { return m_transferTimeout; }

    // A request still running after this long fails, however steadily a
    // server trickles bytes.
    void setCheckDeadline(std::chrono::milliseconds deadline) { m_checkDeadline = deadline; }
    std::chrono::milliseconds checkDeadline() const { return m_checkDeadline; }

    QNetworkAccessManager &manager() { return m_manager; }

    // Why requests cannot be sent with the current settings, if they cannot.
    std::optional<QString> configurationError() const;

private:
    QNetworkAccessManager m_manager;
    ClientProxyFactory *m_proxyFactory = nullptr; // owned by m_manager
    TProxySettings m_proxy;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    std::chrono::milliseconds m_checkDeadline = kDefaultCheckDeadline;
};

// Carries one GET at a time through the client. Ends every request with
// exactly one of the three signals, always after get() has returned.
class TrackingRequest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingRequest)

public:
    explicit TrackingRequest(TrackingHttpClient &client, QObject *parent = nullptr);
    ~TrackingRequest() override;

    void get(const QUrl &url);
    void cancel();
    bool isRunning() const { return m_running; }

signals:
    void requestCompleted(const HttpResponse &response);
    void requestError(const QString &message);
    void requestCancelled();

private:
    void send(const QUrl &url);
    // Sends the next hop; false when the redirect ended the check instead.
    bool followRedirect(const QUrl &from, const QUrl &location);
    void onReadyRead();
    void onFinished();
    void onStalled();
    void onDeadline();
    void failNow(const QString &message);
    void abortWith(const QString &message);

    TrackingHttpClient &m_client;
    QPointer<QNetworkReply> m_reply;
    QByteArray m_buffer;
    QTimer m_stallTimer;
    QTimer m_deadlineTimer;
    std::optional<QString> m_failure;
    int m_redirects = 0;
    bool m_cancelled = false;
    bool m_running = false;
};
