/*
 * Runs a check through a loopback proxy that demands a Basic login, once with the right password
 * and once with a wrong one, and looks for traces of it afterwards. main points the user's folders
 * into a scratch folder; the test then writes config.ini, takes a snapshot of the watched folders,
 * lets a window check one number and takes a second snapshot. The order matters: config.ini is
 * written before the first snapshot, and the window is destroyed before the second, so that
 * anything written on closing counts too.
 */
#include "LoopbackHttpServer.h"
#include "Main.h"
#include "ProxyEnvironment.h"

#include <QApplication>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// The test's own binary lies in a watched folder and holds this literal as UTF-16, so the search
// for its UTF-8 bytes at the end does not find it there. A plain narrow literal of the same text
// would be found.
const QString kPassword = u"Kx7-distinctive-Secr3t"_s;

// Every file under the folders, with size and time of change.
QStringList snapshot(const QStringList &folders)
{
    QStringList entries;
    for (const QString &folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            entries << it.filePath() + u' ' + QString::number(it.fileInfo().size()) + u' '
                    + QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
        }
    }
    // QDirIterator promises no order, so without sorting two snapshots of unchanged folders could
    // compare unequal.
    entries.sort();
    return entries;
}

bool fileContains(const QString &path, const QByteArray &needle)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(needle);
}

} // namespace

// Checks through an authenticating proxy: the password reaches the proxy
// and nothing else, and a session writes no file anywhere.
class TestSecrets final : public QObject
{
    Q_OBJECT

private slots:
    void passwordStaysSecretAndNothingIsWritten();
};

void TestSecrets::passwordStaysSecretAndNothingIsWritten()
{
    // Built from the right password for both passes: the second one sends a login that differs
    // from this and gets 407.
    const QString credentials = QString::fromLatin1(("Basic " + ("clerk:" + kPassword.toUtf8()).toBase64()));
    LoopbackHttpServer proxy;
    QVERIFY(proxy.listen());
    proxy.setHandler([&](const HttpRequest &request, HttpResponder &out) {
        if (request.header("Proxy-Authorization") != credentials.toLatin1()) {
            out.send(407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"x\""}}, {});
            return;
        }
        out.send(200, "OK", {{"Content-Type", "application/json"}}, R"({"invoice":"S-1","status":"ok"})");
    });

    QTemporaryDir programDir;
    const auto writeConfig = [&](const QString &password) {
        QFile config(programDir.filePath(u"config.ini"_s));
        QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
        config.write("[Proxy]\nEnable=1\nHost=127.0.0.1\nPort=" + QByteArray::number(proxy.port())
                     + "\nUser=clerk\nPass=" + password.toUtf8() + "\n");
    };
    // snapshot walks subfolders, so the three generic locations also cover the folders that an
    // application keeps for itself below them.
    const QStringList watched{
        programDir.path(),
        QCoreApplication::applicationDirPath(),
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation),
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation),
    };

    for (const QString &password : {kPassword, kPassword + u"-wrong"_s}) {
        writeConfig(password);
        const QStringList before = snapshot(watched);
        {
            TfrmMain window(TfrmMain::defaultServiceAddress(), programDir.filePath(u"config.ini"_s));
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.findChild<QLineEdit *>(u"LblEditID"_s)->setText(u"S-1"_s);
            window.BtnSendClick();
            // A check ends this way on success and on failure alike; the table and the boxes below
            // tell which it was.
            QTRY_VERIFY_WITH_TIMEOUT(!window.isChecking(), 20'000);

            const bool right = password == kPassword;
            // The right password brings the reply's number into the table and no message; the
            // wrong one leaves the cell empty and shows exactly one.
            QCOMPARE(window.resultTable().cell(1, 0), right ? u"S-1"_s : QString());
            const QList<QMessageBox *> boxes = window.findChildren<QMessageBox *>();
            QCOMPARE(boxes.size(), right ? 0 : 1);
            for (const QMessageBox *box : boxes) {
                QVERIFY(!box->text().contains(password));
                QVERIFY(!box->text().contains(credentials));
            }
            // Nothing on screen carries it either.
            for (const QWidget *widget : window.findChildren<QWidget *>()) {
                if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
                    QVERIFY(!edit->text().contains(password));
            }
        }
        QCOMPARE(snapshot(watched), before);
    }
    // The only file that holds the password is the one the administrator wrote.
    for (const QString &entry : snapshot(watched)) {
        const QString path = entry.section(u' ', 0, 0);
        if (path != programDir.filePath(u"config.ini"_s))
            QVERIFY2(!fileContains(path, kPassword.toUtf8()), qPrintable(path));
    }
}

int main(int argc, char *argv[])
{
    // The user's folders point into a scratch folder before anything reads
    // them, so that the comparison sees only what this run writes.
    QTemporaryDir home;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(name, home.filePath(QString::fromLatin1(name)).toLocal8Bit());
    qputenv("HOME", home.path().toLocal8Bit());
    scrubProxyEnvironment();
    // Created only after the variables are set, because Qt reads the environment while it starts.
    // home is declared earlier and so outlives the application: its folder is removed when
    // everything that may write to it is gone.
    QApplication app(argc, argv);
    TestSecrets test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_secrets.moc"
