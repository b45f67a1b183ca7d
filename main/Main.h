#pragma once

#include "TrackingHttpClient.h"
#include "ResultTable.h"
#include "ScanQueue.h"

#include <QMainWindow>
#include <QPointer>

class QFrame;
class QLabel;
class QLineEdit;
class QKeyEvent;
class QMessageBox;
class QPushButton;
class QStatusBar;
class Picture;
class ResultGrid;

// The program's one window: type an identifier, press "Проверить", read the
// shipment in the table. A check runs without blocking the window; while it
// runs, input is disabled and Esc cancels it. With [Window] EnterChecks in
// config.ini, Enter in the field checks too, and the field takes the next
// scan while a check runs (ScanQueue).
class TfrmMain final : public QMainWindow
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TfrmMain)

public:
    // Client area and smallest window, in pixels at 96 dpi.
    static constexpr QSize kDesignClientSize{634, 420};
    static constexpr QSize kMinimumWindowSize{650, 350};

    // serviceAddress and configPath exist for tests and demos; the program
    // uses the fixed address and the config.ini beside its executable.
    explicit TfrmMain(const QString &serviceAddress = defaultServiceAddress(),
                      const QString &configPath = defaultConfigPath(), QWidget *parent = nullptr);
    ~TfrmMain() override;

    static QString defaultServiceAddress();
    static QString defaultConfigPath();

    const ResultTable &resultTable() const { return m_table; }
    // For tests: the window's client, to shorten its limits.
    TrackingHttpClient &client() { return NetHTTPClient; }
    // A check runs, or scans wait for one.
    bool isChecking() const { return NetHTTPRequest.isRunning() || !m_scans.isEmpty(); }

public slots:
    void BtnSendClick();
    void cancelCheck();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void FormShow();
    // Right after the first frame: what the frame does not need.
    void FormFirstFrame();
    void SetSettingsClient();
    void LblEditIDReturnPressed();
    void startCheck(const QString &identifier);
    // Starts the scan that waits, if one does and no check runs; true when
    // a check runs after it.
    bool startWaitingScan();
    void checkSucceeded();
    void NetHTTPRequestRequestCompleted(const HttpResponse &response);
    void parseJSON(const QString &str, const ReplySource &source);
    // The one place a failed check reaches the user.
    void showError(const QString &message);
    // With Enter checking, a scan typed while the message is open: true
    // when the key was the scan's, and went to the field.
    bool scanIntoErrorBox(const QKeyEvent &key);
    void setBusy(bool busy);
    void buildForm();
    // The minimum and the centring count the frame the window system draws.
    void fitFrame();
    void centreOnDesktop(QSize clientSize);

    QString m_serviceAddress;
    QString m_configPath;
    ResultTable m_table;
    ScanQueue m_scans;
    // The failed check's message, open; whether a scan has begun since.
    QPointer<QMessageBox> m_errorBox;
    bool m_scanSinceError = false;
    bool m_shown = false;
    QSize m_frame;
    bool m_centreWithFrame = false;
    bool m_painted = false;
    // The service's address, for the system's proxy lookup after the first frame.
    QUrl m_askSystemAbout;

    // Declared before the request, which must go first on destruction.
    TrackingHttpClient NetHTTPClient;
    TrackingRequest NetHTTPRequest{NetHTTPClient};

    QFrame *pnlTitle = nullptr;
    Picture *ImgLogo = nullptr;
    Picture *ImgLogoText = nullptr;
    QLabel *lblTitle = nullptr;
    QWidget *pnlMain = nullptr;
    QLabel *LblEditIDLabel = nullptr;
    QLineEdit *LblEditID = nullptr;
    ResultGrid *SGResult = nullptr;
    QPushButton *BtnSend = nullptr;
    QStatusBar *sbMain = nullptr;
    QLabel *sbPanel0 = nullptr;
    QLabel *sbPanel1 = nullptr;
    QLabel *sbPanel2 = nullptr;
};
