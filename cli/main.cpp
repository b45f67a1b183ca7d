// ornika-track: the window's check for scripts, terminals and whole batches.
//   ornika-track [options] ID... | - | --from FILE
// Identifiers from arguments, standard input and files, in the order given;
// several checks in flight on one client; results printed in input order.

#include "BatchRun.h"
#include "ConsoleText.h"
#include "IdentifierInput.h"
#include "Interruption.h"
#include "ProcessSetup.h"
#include "ProxyConfig.h"
#include "ServiceAddress.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#endif

using namespace Qt::StringLiterals;

namespace {

void write(FILE *stream, const QString &text)
{
    writeText(stream, text.toUtf8());
}

const QString kDescription = uR"(Проверка отправлений почтовой службы ОРНИКА.

Идентификаторы берутся из аргументов, из стандартного ввода («-») и из файлов
(--from, можно несколько раз), в том порядке, в каком они названы. Во вводе —
один идентификатор в строке, UTF-8; пустые строки и строки из одних пробелов
пропускаются. Файлы проверяются до первого запроса; стандартный ввод читается
по мере поступления.

Одновременно выполняется до --jobs проверок, результаты печатаются в порядке
ввода, каждый — как только готов он и все перед ним. Первая проверка идёт
одна, остальные начинаются после её ответа: cookie, установленный ответом
сервиса, отправляется со всеми проверками, начатыми после его прихода.

С --json печатается по строке на каждый идентификатор, в порядке ввода:
объект с членами id (идентификатор, как он задан), invoice, datetime, company,
adress и status (если ответ сервиса прочитан), а у неудачной проверки ещё
error (сообщение) и http_status (код ответа HTTP, если сервис ответил).

Управляющие символы из ответов сервиса не попадают в терминал: в rows и tsv
(и в сообщениях об ошибках) они записываются как \t, \n, \r и \xHH.
В csv и csv-excel ячейка, начинающаяся с =, +, -, @, табуляции, возврата
каретки или апострофа, получает апостроф в начале: электронная таблица
покажет её как текст, а не формулу. xlsx — книга Excel, пишется только
в файл (-o ФАЙЛ); все значения в ней — текст.

Ответ с кодом HTTP вне 200–299 печатается, как обычно, а в поток ошибок
выводится «ID: HTTP 404 Not Found»; такая проверка считается неудачной.

В терминале, если идентификаторов больше одного, в потоке ошибок видна строка
хода проверки. Ctrl+C или SIGTERM прекращают отправку; напечатанное остаётся,
а книга xlsx записывается со строками, готовыми к этому моменту.

Код завершения: 0 — все проверки удались, 1 — хотя бы одна нет, 2 — ошибка
в командной строке или во вводе, 130 и 143 — прервано (Ctrl+C, SIGTERM).)"_s;

// QCommandLineParser keeps options and positional arguments apart; the
// sources' order is read from the arguments themselves, skipping the values
// of the parser's own options that take one (so an option added to the
// parser can never have its value taken for an identifier).
QList<InputSource> inputSources(const QStringList &arguments, const QList<QCommandLineOption> &options,
                                const QCommandLineOption &fromOption)
{
    QStringList valueNames;
    for (const QCommandLineOption &option : options) {
        if (!option.valueName().isEmpty())
            valueNames += option.names();
    }
    QList<InputSource> sources;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == u"-"_s) {
            sources += {InputSource::Kind::StandardInput, {}};
        } else if (optionsEnded || !argument.startsWith(u'-')) {
            sources += {InputSource::Kind::Argument, argument};
        } else if (argument == u"--"_s) {
            optionsEnded = true;
        } else {
            // --name=value, --name value, -xvalue, -x value; a run of short
            // flags without values (-hx) names none that takes one.
            const bool isLong = argument.startsWith(u"--"_s);
            const qsizetype equals = isLong ? argument.indexOf(u'=') : -1;
            const QString name = isLong ? argument.mid(2, equals < 0 ? -1 : equals - 2) : argument.mid(1, 1);
            if (!valueNames.contains(name))
                continue;
            QString value;
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (!isLong && argument.size() > 2)
                value = argument.mid(2);
            else if (i + 1 < arguments.size())
                value = arguments[++i];
            if (fromOption.names().contains(name))
                sources += {InputSource::Kind::File, value};
        }
    }
    return sources;
}

} // namespace

int main(int argc, char *argv[])
{
#ifdef Q_OS_WIN
    // Bytes pass as they are, as on every other system: text mode would turn
    // each \n into \r\n (a CSV line's own \r\n into \r\r\n) and take a ^Z in
    // the input for its end.
    for (FILE *stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    setUpProcess(app, u"ornika-track"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption serviceUrl(u"service-url"_s, u"Адрес сервиса отслеживания (по умолчанию %1)."_s
                                                                 .arg(kServiceAddress), u"URL"_s);
    const QCommandLineOption from(u"from"_s, u"Читать идентификаторы из файла, по одному в строке."_s,
                                  u"FILE"_s);
    const QCommandLineOption jobs(u"jobs"_s, u"Сколько проверок выполнять одновременно, от 1 до %1 "
                                             "(по умолчанию 4; 1 — строго одну за другой)."_s
                                                 .arg(BatchRun::kMaxJobs), u"N"_s, u"4"_s);
    const QCommandLineOption format(u"format"_s, u"Вид вывода: rows — строки «метка<TAB>значение» (по умолчанию), "
                                                 "json — объект JSON в строке, tsv — таблица через табуляцию, "
                                                 "csv — таблица CSV (RFC 4180), csv-excel — CSV для Excel "
                                                 "в русской локали (разделитель «;», метка BOM), "
                                                 "xlsx — книга Excel (нужен -o)."_s,
                                    u"FORMAT"_s, u"rows"_s);
    const QCommandLineOption output(QStringList{u"o"_s, u"output"_s},
                                    u"Писать вывод в файл FILE, а не на стандартный вывод."_s, u"FILE"_s);
    const QCommandLineOption json(u"json"_s, u"То же, что --format json."_s);
    const QCommandLineOption help(QStringList{u"h"_s, u"help"_s}, u"Показать эту справку."_s);
    const QCommandLineOption version(u"version"_s, u"Показать название и версию программы."_s);
    const QList<QCommandLineOption> allOptions{serviceUrl, from, jobs, format, output, json, help, version};
    for (const QCommandLineOption &option : allOptions)
        parser.addOption(option);
    parser.addPositionalArgument(u"ID"_s, u"Идентификаторы отправлений; «-» — читать их со стандартного ввода."_s,
                                 u"ID... | -"_s);

    const auto usageError = [&parser](const QString &message) {
        write(stderr, message + u"\n\n"_s + parser.helpText());
        return 2;
    };
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        write(stdout, parser.helpText());
        return 0;
    }
    if (parser.isSet(version)) {
        write(stdout, u"ornika-track " PROJECT_VERSION "\n"_s);
        return 0;
    }

    BatchRun::Options options;
    options.serviceAddress = parser.isSet(serviceUrl) ? parser.value(serviceUrl) : kServiceAddress.toString();
    bool jobsValid = false;
    options.jobs = parser.value(jobs).toInt(&jobsValid);
    if (!jobsValid || options.jobs < 1 || options.jobs > BatchRun::kMaxJobs)
        return usageError(u"Число одновременных проверок (--jobs) должно быть от 1 до %1, а не «%2»."_s
                              .arg(BatchRun::kMaxJobs)
                              .arg(parser.value(jobs)));
    const std::optional<OutputFormat> chosen = parseOutputFormat(parser.value(format));
    if (!chosen)
        return usageError(u"Неизвестный вид вывода «%1»: допустимы rows, json, tsv, csv, csv-excel и xlsx."_s
                              .arg(parser.value(format)));
    if (parser.isSet(json) && parser.isSet(format) && *chosen != OutputFormat::Json)
        return usageError(u"--json и --format %1 противоречат друг другу."_s.arg(parser.value(format)));
    options.format = parser.isSet(json) ? OutputFormat::Json : *chosen;
    options.outputPath = parser.value(output);
    if (options.outputPath == u"-"_s)
        options.outputPath.clear();
    if (options.format == OutputFormat::Xlsx && options.outputPath.isEmpty())
        return usageError(u"Книга xlsx пишется только в файл: укажите его, -o ФАЙЛ."_s);

    const QList<InputSource> sources = inputSources(QCoreApplication::arguments(), allOptions, from);
    if (sources.isEmpty())
        return usageError(u"Не указан ни один идентификатор отправления."_s);
    // Files are read through before the first check, so that a bad one costs
    // no request; standard input and pipes can only be checked as they stream.
    qint64 total = 0;
    bool totalKnown = true;
    for (const InputSource &source : sources) {
        if (source.kind == InputSource::Kind::Argument) {
            ++total;
        } else if (source.kind == InputSource::Kind::StandardInput) {
            totalKnown = false;
        } else {
            const FileCheck check = checkInputFile(source.text);
            if (check.error) {
                write(stderr, *check.error + u'\n');
                return 2;
            }
            total += check.identifiers;
            totalKnown = totalKnown && !check.streamed;
        }
    }
    if (totalKnown)
        options.total = total;
    if (!options.outputPath.isEmpty()) {
        if (const std::optional<QString> problem = outputFileProblem(options.outputPath, options.format)) {
            write(stderr, *problem + u'\n');
            return 2;
        }
    }

    IdentifierFeed feed(sources);
    BatchRun batch(options, feed);
    batch.client().applyConfigFile(configFilePath(QCoreApplication::applicationDirPath()));
    InterruptionWatcher interruption;
    QObject::connect(&interruption, &InterruptionWatcher::interrupted, &batch, &BatchRun::interrupt);
    QMetaObject::invokeMethod(&batch, &BatchRun::start, Qt::QueuedConnection);
    const int status = QCoreApplication::exec();
    // Interrupted, the reading thread may still be blocked on a terminal or a
    // pipe, and must not wake up among destructors. (The desktop's proxy
    // lookups run in ornika-proxy-lookup, which ends with its input.)
    if (status >= 128) {
        interruption.outputFinished();
        endProcessNow(status);
    }
    return status;
}
