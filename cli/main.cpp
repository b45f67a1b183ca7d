// ornika-track: the window's check for scripts and terminals.
//   ornika-track [--service-url URL] [--json] ID...
// Checks each identifier in turn with one client, so cookies and
// connections carry from one check to the next.

#include "TrackingHttpClient.h"
#include "ProxyConfig.h"
#include "QueryAddress.h"
#include "ResultTable.h"
#include "ServiceAddress.h"
#include "TrackingError.h"
#include "TrackingReply.h"
#include "ProcessSetup.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace Qt::StringLiterals;

namespace {

void write(FILE *stream, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stream);
}

QString asJsonLine(const ShipmentValues &values)
{
    nlohmann::ordered_json line = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < kReplyMembers.size(); ++i)
        line[std::string(kReplyMembers[i])] = values[i].toStdString();
    return QString::fromStdString(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
        + QLatin1Char('\n');
}

class Batch final : public QObject
{
public:
    Batch(QString serviceAddress, QStringList identifiers, bool json)
        : m_serviceAddress(std::move(serviceAddress))
        , m_identifiers(std::move(identifiers))
        , m_json(json)
    {
        connect(&m_request, &TrackingRequest::requestCompleted, this, &Batch::onCompleted);
        connect(&m_request, &TrackingRequest::requestError, this, &Batch::onError);
        m_table.setUp();
    }

    TrackingHttpClient &client() { return m_client; }

    void next()
    {
        if (m_index >= m_identifiers.size()) {
            std::fflush(stdout);
            QCoreApplication::exit(m_failures ? 1 : 0);
            return;
        }
        try {
            m_request.get(queryUrl(m_serviceAddress, m_identifiers[m_index]));
        } catch (const TrackingError &e) {
            onError(e.message());
        }
    }

private:
    void onCompleted(const HttpResponse &response)
    {
        try {
            print(decodeReply(response));
        } catch (const TrackingError &e) {
            report(e.message());
        }
        advance();
    }

    void onError(const QString &message)
    {
        report(message);
        advance();
    }

    void print(const ShipmentValues &values)
    {
        if (m_json) {
            write(stdout, asJsonLine(values));
            return;
        }
        if (m_printed++ > 0)
            write(stdout, u"\n"_s);
        m_table.setValues(values);
        write(stdout, m_table.rowsAsText({0, 1, 2, 3, 4}));
    }

    void report(const QString &message)
    {
        ++m_failures;
        std::fflush(stdout);
        write(stderr, m_identifiers[m_index] + u": "_s + message + QLatin1Char('\n'));
    }

    void advance()
    {
        ++m_index;
        // Queued, so that a long batch never deepens the stack.
        QMetaObject::invokeMethod(this, &Batch::next, Qt::QueuedConnection);
    }

    TrackingHttpClient m_client;
    TrackingRequest m_request{m_client};
    TResultTable m_table;
    QString m_serviceAddress;
    QStringList m_identifiers;
    qsizetype m_index = 0;
    int m_failures = 0;
    int m_printed = 0;
    bool m_json = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"ornika-track"_s);
#ifdef Q_OS_WIN
    // The output is UTF-8; tell the console so.
    SetConsoleOutputCP(CP_UTF8);
#endif
    installRussianQtTranslations(app);
    returnLargeBuffersToSystem();

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Проверка отправлений почтовой службы ОРНИКА."_s);
    const QCommandLineOption serviceUrl(u"service-url"_s, u"Адрес сервиса отслеживания (по умолчанию %1)."_s
                                                                 .arg(kServiceAddress), u"URL"_s);
    const QCommandLineOption json(u"json"_s, u"Вывести каждое отправление одной строкой JSON."_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"Показать эту справку."_s);
    const QCommandLineOption version(u"version"_s, u"Показать название и версию программы."_s);
    parser.addOption(serviceUrl);
    parser.addOption(json);
    parser.addOption(help);
    parser.addOption(version);
    parser.addPositionalArgument(u"ID"_s, u"Идентификаторы отправлений."_s, u"ID..."_s);

    if (!parser.parse(QCoreApplication::arguments())) {
        write(stderr, parser.errorText() + u"\n\n"_s + parser.helpText());
        return 2;
    }
    if (parser.isSet(help)) {
        write(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        write(stdout, u"ornika-track " PROJECT_VERSION "\n"_s);
        return 0;
    }
    const QStringList identifiers = parser.positionalArguments();
    if (identifiers.isEmpty()) {
        write(stderr, u"Не указан ни один идентификатор отправления.\n\n"_s + parser.helpText());
        return 2;
    }

    Batch batch(parser.isSet(serviceUrl) ? parser.value(serviceUrl) : kServiceAddress.toString(),
                identifiers, parser.isSet(json));
    const ProxyFileSettings proxy = loadProxySettings(configFilePath(QCoreApplication::applicationDirPath()));
    if (proxy.enabled)
        batch.client().setProxySettings(proxy.record);
    QMetaObject::invokeMethod(&batch, [&batch] { batch.next(); }, Qt::QueuedConnection);
    return QCoreApplication::exec();
}
