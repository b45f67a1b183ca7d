#include "Main.h"

#include "AnchorLayout.h"
#include "IniFile.h"
#include "Picture.h"
#include "ProxyConfig.h"
#include "QueryAddress.h"
#include "ReplyCharset.h"
#include "ResultGrid.h"
#include "ServiceAddress.h"
#include "StatusBar.h"
#include "TrackingError.h"
#include "TrackingReply.h"
#include "WholePixels.h"
#include "WindowConfig.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// Fills a widget's tooltip just before it shows, from a text that can
// change while the program runs (where the system proxy sends requests).
class ToolTipOnDemand final : public QObject
{
public:
    ToolTipOnDemand(QWidget *widget, std::function<QString()> text)
        : QObject(widget)
        , m_text(std::move(text))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ToolTip)
            static_cast<QWidget *>(watched)->setToolTip(m_text());
        return false;
    }

private:
    std::function<QString()> m_text;
};

// The design's fonts, smoothed: Wine's Tahoma drawn without antialiasing
// drops strokes («Номе»), and Windows ships with ClearType on.
QFont designFont(const QString &family, int pixelSize, bool bold = false)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont tahoma(int pixelSize, bool bold = false)
{
    return designFont(u"Tahoma"_s, pixelSize, bold);
}

// The window's whole geometry, in pixels at 96 dpi.
namespace Design {
constexpr int kTitleHeight = 80;
constexpr int kStatusHeight = 23;
constexpr QSize kTitlePanel{TfrmMain::kDesignClientSize.width(), kTitleHeight};
constexpr QSize kMainPanel{TfrmMain::kDesignClientSize.width(),
                           TfrmMain::kDesignClientSize.height() - kTitleHeight - kStatusHeight};
constexpr QRect kLogo{4, 4, 90, 72};
constexpr QRect kLogoText{97, 1, 220, 78};
constexpr QRect kTitle{346, 23, 262, 25};
constexpr QRect kEditLabel{152, 12, 185, 19};
constexpr QRect kEdit{152, 34, 241, 27};
constexpr QRect kGrid{24, 80, 586, 214};
constexpr QRect kButton{402, 34, 89, 27};
const QList<int> kPanelWidths = {130, 100, 200};
// Windows' standard frame around a client area, assumed until the window
// system tells the real one: the minimum is for the whole window.
constexpr QSize kFrame{16, 39};
} // namespace Design

const QString kButtonIdle = u"Запрашивает у сервиса сведения об отправлении с введённым идентификатором."_s;
const QString kButtonBusy = u"Идёт проверка, подождите. Клавиша Esc отменяет её."_s;
const QString kEditIdle =
    u"Идентификатор отправления, например RA123456789RU. Проверку запускает кнопка «Проверить»."_s;
const QString kEditEnterChecks = u"Идентификатор отправления, например RA123456789RU. Проверку запускают клавиша "
                                 "Enter и кнопка «Проверить»."_s;
const QString kEnterChecksNote = u"Клавиша Enter в поле идентификатора запускает проверку (сканер штрихкодов; "
                                 "config.ini: [Window] EnterChecks)."_s;
const QString kGridIdle = u"Сведения об отправлении по строкам: номер, дата отправки, отправитель, получатель, "
                          "статус. Ctrl+C копирует значение выбранной строки, а несколько строк — с их метками."_s;

// Enter and Return on a focused button click it, as on every desktop. Qt does
// that only for auto-default buttons, which would also take Enter pressed in
// the identifier field inside a dialog; this one is in a main window and must
// never be a default button.
class ClickOnEnter final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat()) {
                if (auto *button = qobject_cast<QPushButton *>(watched); button && button->isEnabled()) {
                    button->click();
                    return true;
                }
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

TfrmMain::TfrmMain(const QString &serviceAddress, const QString &configPath, QWidget *parent)
    : QMainWindow(parent)
    , m_serviceAddress(serviceAddress)
    , m_configPath(configPath)
{
    setObjectName(u"frmMain"_s);
    buildForm();
    connect(&NetHTTPRequest, &TrackingRequest::requestCompleted, this, &TfrmMain::NetHTTPRequestRequestCompleted);
    connect(&NetHTTPRequest, &TrackingRequest::requestError, this, [this](const QString &message) {
        setBusy(false);
        showError(message);
    });
    connect(&NetHTTPRequest, &TrackingRequest::requestCancelled, this, [this] { setBusy(false); });
}

TfrmMain::~TfrmMain() = default;

QString TfrmMain::defaultServiceAddress()
{
    return kServiceAddress.toString();
}

QString TfrmMain::defaultConfigPath()
{
    return configFilePath(QCoreApplication::applicationDirPath());
}

void TfrmMain::buildForm()
{
    setWindowTitle(u"Отслеживание заказов - Почтовая служба ОРНИКА"_s);
    setFont(tahoma(11));
    QPalette background = palette();
    background.setColor(QPalette::Window, background.color(QPalette::Button));
    setPalette(background);

    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    setCentralWidget(client);

    pnlTitle = new QFrame(client);
    pnlTitle->setObjectName(u"pnlTitle"_s);
    pnlTitle->setFrameStyle(QFrame::Panel | QFrame::Raised);
    pnlTitle->setLineWidth(1);
    pnlTitle->setFixedHeight(Design::kTitleHeight);
    auto *title = new AnchorLayout(Design::kTitlePanel, pnlTitle);

    ImgLogo = new Picture(u":/resources/emblem.png"_s, pnlTitle);
    ImgLogo->setObjectName(u"ImgLogo"_s);
    ImgLogo->setAccessibleName(u"Эмблема почтовой службы ОРНИКА"_s);
    title->addWidget(ImgLogo, Design::kLogo, AnchorLayout::LeftTop);

    ImgLogoText = new Picture(u":/resources/wordmark.png"_s, pnlTitle);
    ImgLogoText->setObjectName(u"ImgLogoText"_s);
    ImgLogoText->setAccessibleName(u"ОРНИКА"_s);
    title->addWidget(ImgLogoText, Design::kLogoText, AnchorLayout::LeftTop);

    lblTitle = new QLabel(u"Отслеживание заказов "_s, pnlTitle);
    lblTitle->setObjectName(u"lblTitle"_s);
    lblTitle->setFont(tahoma(21, true));
    title->addWidget(lblTitle, Design::kTitle, AnchorLayout::LeftTop);
    column->addWidget(pnlTitle);

    pnlMain = new QWidget(client);
    pnlMain->setObjectName(u"pnlMain"_s);
    pnlMain->setFont(tahoma(16));
    auto *body = new AnchorLayout(Design::kMainPanel, pnlMain);

    LblEditID = new QLineEdit(pnlMain);
    LblEditID->setObjectName(u"LblEditID"_s);
    LblEditIDLabel = new QLabel(u"Введите идентификатор:"_s, pnlMain);
    LblEditIDLabel->setObjectName(u"LblEditIDLabel"_s);
    // The buddy names the field for screen readers; no mnemonic in the text.
    LblEditIDLabel->setBuddy(LblEditID);
    LblEditID->setAccessibleDescription(kEditIdle);
    LblEditID->installEventFilter(this);
    // Nothing stands to its right, so the label may grow there when its text
    // is wider than the design's 185 pixels (at 144 dpi, or smoothed).
    body->addWidget(LblEditIDLabel, Design::kEditLabel, AnchorLayout::LeftTop | AnchorLayout::FitsText);
    body->addWidget(LblEditID, Design::kEdit, AnchorLayout::LeftTop | AnchorLayout::Right);

    SGResult = new ResultGrid(m_table, pnlMain);
    SGResult->setObjectName(u"SGResult"_s);
    SGResult->setFont(tahoma(15));
    SGResult->setAccessibleName(u"Результат проверки"_s);
    SGResult->setAccessibleDescription(kGridIdle);
    body->addWidget(SGResult, Design::kGrid, AnchorLayout::All);

    BtnSend = new QPushButton(u"Проверить"_s, pnlMain);
    BtnSend->setObjectName(u"BtnSend"_s);
    BtnSend->setFont(tahoma(13));
    // Enter in the identifier field must not start a check.
    BtnSend->setAutoDefault(false);
    BtnSend->setDefault(false);
    BtnSend->installEventFilter(new ClickOnEnter(BtnSend));
    BtnSend->setAccessibleDescription(kButtonIdle);
    body->addWidget(BtnSend, Design::kButton, AnchorLayout::Top | AnchorLayout::Right);
    connect(BtnSend, &QPushButton::clicked, this, &TfrmMain::BtnSendClick);
    column->addWidget(pnlMain, 1);

    setTabOrder(LblEditID, SGResult);
    setTabOrder(SGResult, BtnSend);

    auto *statusBar = new StatusBar(Design::kPanelWidths, this);
    sbMain = statusBar;
    sbMain->setObjectName(u"sbMain"_s);
    sbMain->setAccessibleName(u"Строка состояния"_s);
    sbMain->setFixedHeight(toWholePixels(Design::kStatusHeight, devicePixelRatio(), true));
    sbMain->setFont(designFont(u"Segoe UI"_s, 11));
    sbPanel0 = statusBar->panel(0);
    sbPanel1 = statusBar->panel(1);
    sbPanel2 = statusBar->panel(2);
    sbPanel0->setText(m_serviceAddress);
    sbPanel1->setText(u"BRIMVEX Soft"_s);
    setStatusBar(sbMain);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &TfrmMain::cancelCheck);

    m_frame = Design::kFrame;
    // Whole on screen, so that the panels as wide as the window are too.
    setMinimumSize(toWholePixels(kMinimumWindowSize - m_frame, devicePixelRatio(), true));
    resize(toWholePixels(kDesignClientSize, devicePixelRatio(), true));
}

bool TfrmMain::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    if (m_shown && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitFrame();
    // Queued, so that the first frame reaches the screen before the work it
    // does not need.
    if (event->type() == QEvent::Paint && !m_painted) {
        m_painted = true;
        QMetaObject::invokeMethod(this, &TfrmMain::FormFirstFrame, Qt::QueuedConnection);
    }
    return handled;
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event)
{
    // The key first: the box is asked about only while it is whole, never
    // while its destructor sends its last events through here.
    if (event->type() == QEvent::KeyPress && m_errorBox && watched->isWidgetType()
        && (watched == m_errorBox || m_errorBox->isAncestorOf(static_cast<QWidget *>(watched)))
        && scanIntoErrorBox(*static_cast<QKeyEvent *>(event)))
        return true;
    if (watched == LblEditID && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // A held Enter is not a scan.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !key->isAutoRepeat())
            LblEditIDReturnPressed();
    }
    // X11 window managers draw their frame only once the window is mapped,
    // and Qt sends no event when its size becomes known; the exposure that
    // follows the mapping is the first moment to look.
    if (watched == windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &TfrmMain::fitFrame, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::fitFrame()
{
    const QWindow *window = windowHandle();
    if (!window)
        return;
    const QMargins margins = window->frameMargins();
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    // No frame yet: the window manager has not decorated the window.
    if (frame == m_frame || frame == QSize(0, 0))
        return;
    m_frame = frame;
    const QSize minimum = toWholePixels((kMinimumWindowSize - frame).expandedTo(QSize(0, 0)), devicePixelRatio(), true);
    if (m_centreWithFrame) {
        m_centreWithFrame = false;
        centreOnDesktop(size().expandedTo(minimum));
    }
    setMinimumSize(minimum);
}

void TfrmMain::centreOnDesktop(QSize clientSize)
{
    const QScreen *desktop = screen();
    if (!desktop)
        return;
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QRect whole = QRect(QPoint(), clientSize).marginsAdded(frame);
    whole.moveCenter(desktop->availableGeometry().center());
    // Size and place the client area in one request: move() counts in frame
    // positions, which X11 window managers apply inconsistently before they
    // have drawn the frame, and a separate resize can cross its reply.
    setGeometry(QRect(whole.topLeft() + QPoint(frame.left(), frame.top()), clientSize));
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        FormShow();
    }
}

void TfrmMain::FormShow()
{
    // Centred with the frame known so far; again once the real one is known.
    m_centreWithFrame = true;
    centreOnDesktop(size());
    fitFrame();
    if (QWindow *window = windowHandle())
        window->installEventFilter(this);
    m_table.setUp();
    SGResult->refresh();
    SetSettingsClient();
}

void TfrmMain::FormFirstFrame()
{
    if (m_askSystemAbout.isValid())
        NetHTTPClient.router().resolve(m_askSystemAbout, this, [](const ProxyRoutes &) {});
    // libcurl's tree of libraries, now rather than at the first check; a
    // failure is told at the check.
    TrackingHttpClient::loadExchange();
}

void TfrmMain::SetSettingsClient()
{
    const IniFile config = IniFile::fromFile(m_configPath);
    const ProxyFileSettings settings = NetHTTPClient.applyConfig(config);
    sbPanel2->setText(proxyStateText(settings.enabled));
    m_scans.setEnterChecks(readWindowSettings(config).enterChecks);
    if (m_scans.enterChecks()) {
        LblEditID->setAccessibleDescription(kEditEnterChecks);
        sbMain->setToolTip(kEnterChecksNote);
    }
    // «Не используется Proxy» may still mean the system's proxy; the
    // tooltip says where requests really go. The system is asked by
    // ornika-proxy-lookup, started right after the first frame
    // (FormFirstFrame), so that neither the tooltip nor the first check
    // waits for a proxy script, and its start does not race the first frame.
    QUrl service;
    try {
        service = queryUrl(m_serviceAddress, QString());
    } catch (const TrackingError &e) {
        sbPanel2->setToolTip(e.message());
        return;
    }
    m_askSystemAbout = service;
    new ToolTipOnDemand(sbPanel2, [this, service] { return NetHTTPClient.router().describe(service); });
}

void TfrmMain::BtnSendClick()
{
    if (isChecking())
        return;
    LblEditID->setModified(false);
    startCheck(LblEditID->text());
}

void TfrmMain::LblEditIDReturnPressed()
{
    const QString scanned = LblEditID->text();
    switch (m_scans.enter(scanned, NetHTTPRequest.isRunning())) {
    case ScanQueue::Enter::Ignored:
        return;
    case ScanQueue::Enter::CheckNow:
        startCheck(scanned);
        break;
    case ScanQueue::Enter::Waits:
        break;
    }
    // Taken: the next scan replaces it.
    LblEditID->setModified(false);
    LblEditID->selectAll();
}

void TfrmMain::startCheck(const QString &identifier)
{
    try {
        const QUrl url = queryUrl(m_serviceAddress, identifier);
        setBusy(true);
        NetHTTPRequest.get(url);
    } catch (const TrackingError &e) {
        setBusy(false);
        showError(e.message());
    }
}

bool TfrmMain::startWaitingScan()
{
    if (NetHTTPRequest.isRunning())
        return true;
    const std::optional<QString> next = m_scans.next();
    if (!next)
        return false;
    startCheck(*next);
    return true;
}

void TfrmMain::cancelCheck()
{
    // The waiting scans first, so that the cancelled check starts none.
    m_scans.clear();
    NetHTTPRequest.cancel();
}

void TfrmMain::NetHTTPRequestRequestCompleted(const HttpResponse &response)
{
    try {
        parseJSON(decodeReplyBody(response.body, response.contentType), {response.statusCode, response.viaProxy});
    } catch (const TrackingError &e) {
        setBusy(false);
        showError(e.message());
        return;
    }
    checkSucceeded();
}

void TfrmMain::checkSucceeded()
{
    // A scan that waits starts at once; the window stays busy between the two.
    if (!startWaitingScan())
        setBusy(false);
}

void TfrmMain::parseJSON(const QString &str, const ReplySource &source)
{
    // Decoded in full before the table changes, so a bad reply leaves the
    // previous check on screen.
    m_table.setValues(parseReply(str, source));
    SGResult->refresh();
}

void TfrmMain::showError(const QString &message)
{
    auto *box = new QMessageBox(QMessageBox::Critical, QGuiApplication::applicationDisplayName(), message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // Scans that wait go on once the message has been read.
    connect(box, &QDialog::finished, this, [this] { startWaitingScan(); });
    if (m_scans.enterChecks()) {
        // The scanner types into whatever has the focus: the message, now.
        m_errorBox = box;
        m_scanSinceError = false;
        box->installEventFilter(this);
        for (QWidget *child : box->findChildren<QWidget *>())
            child->installEventFilter(this);
    }
    box->open();
}

bool TfrmMain::scanIntoErrorBox(const QKeyEvent &key)
{
    const bool enter = key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
    if (enter && m_scanSinceError && !key.isAutoRepeat()) {
        m_errorBox->done(QMessageBox::Ok);
        m_errorBox = nullptr;
        LblEditIDReturnPressed();
        return true;
    }
    const bool modifiers = key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (enter || !ScanQueue::typesIntoField(key.text(), modifiers, m_scanSinceError))
        return false;
    if (!m_scanSinceError) {
        // The scan replaces what the field held, as it would with the focus.
        m_scanSinceError = true;
        LblEditID->selectAll();
    }
    LblEditID->insert(key.text());
    return true;
}

void TfrmMain::setBusy(bool busy)
{
    // With Enter checking, the field takes the next scan while a check runs:
    // disabled, it would send the scanner's keys to the grid.
    LblEditID->setEnabled(!busy || m_scans.enterChecks());
    BtnSend->setEnabled(!busy);
    // A disabled button alone reads as just unavailable. Disabling the
    // focused field or button moves the focus on to the grid, so the grid
    // says it too, and a screen reader reads it out on the focus change.
    BtnSend->setAccessibleDescription(busy ? kButtonBusy : kButtonIdle);
    SGResult->setAccessibleDescription(busy ? kButtonBusy + u' ' + kGridIdle : kGridIdle);
    if (busy) {
        setCursor(Qt::WaitCursor);
    } else {
        unsetCursor();
        LblEditID->setFocus();
        // Unless the next scan has begun in it, the text is selected, so
        // that the next scan replaces it.
        if (m_scans.enterChecks() && !LblEditID->isModified())
            LblEditID->selectAll();
    }
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    m_scans.clear();
    NetHTTPRequest.cancel();
    QMainWindow::closeEvent(event);
}
