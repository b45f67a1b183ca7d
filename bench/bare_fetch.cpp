// What a Qt program would do instead of ornika-track: one
// QNetworkAccessManager fetching the given URLs in turn and writing the
// bodies out, nothing else (curl with several URLs, in Qt).
//
//   bare_fetch URL...

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <cstdio>

namespace {

void fetch(QNetworkAccessManager &manager, const QStringList &urls, qsizetype index)
{
    if (index == urls.size()) {
        QCoreApplication::quit();
        return;
    }
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(urls[index])));
    QObject::connect(reply, &QNetworkReply::finished, reply, [&manager, &urls, index, reply] {
        const QByteArray body = reply->readAll();
        std::fwrite(body.constData(), 1, static_cast<std::size_t>(body.size()), stdout);
        std::fputc('\n', stdout);
        reply->deleteLater();
        fetch(manager, urls, index + 1);
    });
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList urls = QCoreApplication::arguments();
    urls.removeFirst();
    QNetworkAccessManager manager;
    fetch(manager, urls, 0);
    return urls.isEmpty() ? 0 : QCoreApplication::exec();
}
