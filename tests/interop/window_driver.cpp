// The window as the program starts it (the fixed service address, the
// config.ini beside this executable), with a hand at the keyboard: types
// each identifier given on the command line, presses "Проверить", waits for
// the check to end, and reports what a user would read. Rows go to stdout as
// ornika-track prints them, an error box's text to stderr as "ID: text".
// Then it closes the window, and the program ends the way it ends for a user.
// With ORNIKA_DRIVER_INTERRUPT=esc:MS or close:MS, the hand presses Esc, or
// closes the window, that long after each click; a check that Esc ended
// prints "ID: отменено" to stderr. With esc:MS:WITHIN the check must have
// ended WITHIN milliseconds after the press was due (a window that took the
// press late is as late as one that did not act on it), else it prints
// "ID: отменено с опозданием". With esc:stdin or close:stdin it does so
// when a line arrives on standard input, read after each click, so that a
// test can interrupt a check once it is where the test wants it.
// ORNIKA_DRIVER_PAUSE=MIN:MAX has it wait a random MIN to MAX milliseconds
// before each identifier after the first, as a clerk does between parcels;
// ORNIKA_DRIVER_STEP=1 has it wait for a line on standard input instead, so
// a test can change the world between checks.
// ORNIKA_DRIVER_LIMIT=MS and ORNIKA_DRIVER_LIFETIME=MS shorten the window's
// 30-second limit (on silence and on the proxy lookup) and the lifetime of
// the system's proxy answer, so that tests need not wait them out.

#include "Main.h"
#include "WindowSetup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
    std::fflush(stream);
}

class Hand final : public QObject
{
public:
    Hand(TfrmMain &window, QStringList identifiers)
        : m_window(window)
        , m_identifiers(std::move(identifiers))
    {
        m_poll.setInterval(10);
        connect(&m_poll, &QTimer::timeout, this, &Hand::look);
        if (qgetenv("ORNIKA_DRIVER_STEP") == "1") {
            m_step = new QSocketNotifier(0, QSocketNotifier::Read, this);
            m_step->setEnabled(false);
            connect(m_step, &QSocketNotifier::activated, this, [this] {
                char c = 0;
                while (::read(0, &c, 1) == 1 && c != '\n') {
                }
                m_step->setEnabled(false);
                next();
            });
        }
    }

    void begin() { next(); }

private:
    void next()
    {
        if (m_index >= m_identifiers.size()) {
            m_window.close();
            return;
        }
        m_window.findChild<QLineEdit *>(u"LblEditID"_s)->setText(m_identifiers[m_index]);
        m_window.findChild<QPushButton *>(u"BtnSend"_s)->click();
        m_poll.start();
        const QList<QByteArray> interrupt = qgetenv("ORNIKA_DRIVER_INTERRUPT").split(':');
        if (interrupt.size() == 2 || interrupt.size() == 3) {
            m_interrupted = false;
            m_late = false;
            m_sinceClick.start();
            if (interrupt[1] == "stdin") {
                if (!m_go) {
                    m_go = new QSocketNotifier(0, QSocketNotifier::Read, this);
                    connect(m_go, &QSocketNotifier::activated, this, [this, how = interrupt[0]] {
                        char c = 0;
                        while (::read(0, &c, 1) == 1 && c != '\n') {
                        }
                        m_go->setEnabled(false);
                        press(how, 0, 0);
                    });
                }
                m_go->setEnabled(true);
                return;
            }
            const int at = interrupt[1].toInt();
            const int within = interrupt.value(2).toInt();
            QTimer::singleShot(at, this, [this, how = interrupt[0], at, within] { press(how, at, within); });
        }
    }

    // The interruption, due at milliseconds after the click.
    void press(const QByteArray &how, int at, int within)
    {
        if (!m_window.isChecking())
            return;
        m_interrupted = true;
        if (how == "close") {
            m_window.close();
            return;
        }
        const qint64 late = m_sinceClick.elapsed() - at;
        m_late = within > 0 && late > within;
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : &m_window, Qt::Key_Escape);
        if (within > 0 && !m_late
            && !QTest::qWaitFor([this] { return !m_window.isChecking(); }, static_cast<int>(within - late)))
            m_late = true;
    }

    void look()
    {
        if (m_window.isChecking())
            return;
        m_poll.stop();
        if (m_go)
            m_go->setEnabled(false);
        const QList<QMessageBox *> boxes = m_window.findChildren<QMessageBox *>();
        bool failed = false;
        for (QMessageBox *box : boxes) {
            if (!box->isVisible())
                continue;
            write(stderr, m_identifiers[m_index] + u": "_s + box->text() + u'\n');
            box->button(QMessageBox::Ok)->click();
            failed = true;
        }
        if (!failed && m_interrupted) {
            write(stderr, m_identifiers[m_index] + (m_late ? u": отменено с опозданием\n"_s : u": отменено\n"_s));
        } else if (!failed) {
            if (m_printed++ > 0)
                write(stdout, u"\n"_s);
            write(stdout, m_window.resultTable().rowsAsText({0, 1, 2, 3, 4}));
        }
        ++m_index;
        if (m_step && m_index < m_identifiers.size())
            m_step->setEnabled(true);
        else
            QTimer::singleShot(pause(), this, &Hand::next);
    }

    static int pause()
    {
        const QList<QByteArray> range = qgetenv("ORNIKA_DRIVER_PAUSE").split(':');
        if (range.size() != 2)
            return 0;
        const int low = range[0].toInt();
        return low + static_cast<int>(QRandomGenerator::global()->bounded(std::max(1, range[1].toInt() - low + 1)));
    }

    TfrmMain &m_window;
    QStringList m_identifiers;
    QTimer m_poll;
    QSocketNotifier *m_step = nullptr;
    QSocketNotifier *m_go = nullptr;
    qsizetype m_index = 0;
    int m_printed = 0;
    bool m_interrupted = false;
    bool m_late = false;
    QElapsedTimer m_sinceClick;
};

} // namespace

int main(int argc, char *argv[])
{
    // stderr carries the error boxes' texts; the offscreen platform's and
    // QStandardPaths' chatter would mix in.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QApplication app(argc, argv);
    setUpWindowProcess(app);

    TfrmMain frmMain;
    if (const int limit = qEnvironmentVariableIntValue("ORNIKA_DRIVER_LIMIT"); limit > 0)
        frmMain.client().setTransferTimeout(std::chrono::milliseconds(limit));
    if (const int lifetime = qEnvironmentVariableIntValue("ORNIKA_DRIVER_LIFETIME"); lifetime > 0)
        frmMain.client().router().setSystemLifetime(std::chrono::milliseconds(lifetime));
    frmMain.show();
    Hand hand(frmMain, QCoreApplication::arguments().mid(1));
    QTimer::singleShot(0, &hand, &Hand::begin);
    return QApplication::exec();
}
