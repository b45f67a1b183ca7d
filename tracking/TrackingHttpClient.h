#pragma once

#include "HttpResponse.h"
#include "ProxySettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

class TrackingRequest;

// Where requests for one address go, and how the user reads that.
struct ProxyRoute
{
    enum Kind { Direct, ConfigProxy, SystemProxy } kind = Direct;
    QByteArray curlProxy;   // handed to libcurl as it stands; empty means direct
    QString name;           // host:port as the user reads it
    QString userName;       // Basic credentials, only when a user is named
    QString password;

    QString description() const;
};

// The program's one HTTP client, on libcurl: in-memory cookies shared by
// every request, the service's User-Agent, and either the proxy from
// config.ini or the system's proxy configuration. Runs on the thread that
// owns it, driven by Qt's event loop; lives as long as the window.
class TrackingHttpClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingHttpClient)

public:
    static constexpr int kMaxRedirects = 5;
    static constexpr qint64 kMaxBodySize = 16 * 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultTransferTimeout{30'000};
    static constexpr std::chrono::milliseconds kDefaultCheckDeadline{120'000};
    static constexpr std::chrono::milliseconds kDefaultSystemProxyLifetime{30'000};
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

    // How long the system's proxy answer for one scheme, host and port is
    // reused; std::nullopt keeps it for the client's whole life.
    void setSystemProxyLifetime(std::optional<std::chrono::milliseconds> lifetime);

    // Certificates trusted besides the system's, in PEM.
    void addTrustedCertificates(const QByteArray &pem);

    // Why requests cannot be sent with the current settings, if they cannot.
    std::optional<QString> configurationError() const;

    // Where a request for url would go now.
    ProxyRoute routeFor(const QUrl &url);

private:
    friend class TrackingRequest;
    struct Private;

    std::unique_ptr<Private> d;
    TProxySettings m_proxy;
    std::chrono::milliseconds m_transferTimeout = kDefaultTransferTimeout;
    std::chrono::milliseconds m_checkDeadline = kDefaultCheckDeadline;
};

// Carries one GET at a time through the client; several requests on one
// client run side by side. Ends every request with exactly one of the three
// signals, always after get() has returned; cancel() emits requestCancelled
// before it returns.
class TrackingRequest final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrackingRequest)

public:
    explicit TrackingRequest(TrackingHttpClient &client, QObject *parent = nullptr);
    ~TrackingRequest() override;

    void get(const QUrl &url);
    void cancel();
    bool isRunning() const;

signals:
    void requestCompleted(const HttpResponse &response);
    void requestError(const QString &message);
    void requestCancelled();

private:
    friend class TrackingHttpClient;
    struct Private;

    std::unique_ptr<Private> d;
};
