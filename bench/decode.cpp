// Reply decoding per call on a typical and a 1 MiB reply: decodeReply (bytes
// and Content-Type in, the body through text as both programs decode) and
// parseReply on text,
// beside QJsonDocument reading the same five members, which is what a Qt
// program would write instead.

#include "Replies.h"
#include "TrackingReply.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

HttpResponse response(const QByteArray &body)
{
    return HttpResponse{200, QByteArray(BenchReplies::kContentType), body, "OK"_ba, {}};
}

void decodeReplyBench(benchmark::State &state, const QByteArray &body)
{
    const HttpResponse reply = response(body);
    for (auto _ : state)
        benchmark::DoNotOptimize(decodeReply(reply));
    state.SetBytesProcessed(state.iterations() * body.size());
}

void parseReplyBench(benchmark::State &state, const QByteArray &body)
{
    const QString text = QString::fromUtf8(body);
    for (auto _ : state)
        benchmark::DoNotOptimize(parseReply(text, 200, u"."));
    state.SetBytesProcessed(state.iterations() * body.size());
}

// Bytes to the five members' texts with Qt's own JSON reader.
void qjsonBench(benchmark::State &state, const QByteArray &body)
{
    static constexpr QLatin1StringView kMembers[] = {"invoice"_L1, "datetime"_L1, "company"_L1, "adress"_L1,
                                                     "status"_L1};
    for (auto _ : state) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        ShipmentValues values;
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = object.value(kMembers[i]).toVariant().toString();
        benchmark::DoNotOptimize(values);
    }
    state.SetBytesProcessed(state.iterations() * body.size());
}

} // namespace

int main(int argc, char **argv)
{
    const QByteArray typical = BenchReplies::typical();
    const QByteArray large = BenchReplies::large();
    benchmark::RegisterBenchmark("decodeReply/typical", decodeReplyBench, typical);
    benchmark::RegisterBenchmark("parseReply/typical", parseReplyBench, typical);
    benchmark::RegisterBenchmark("QJsonDocument/typical", qjsonBench, typical);
    benchmark::RegisterBenchmark("decodeReply/1MiB", decodeReplyBench, large)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("parseReply/1MiB", parseReplyBench, large)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("QJsonDocument/1MiB", qjsonBench, large)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
