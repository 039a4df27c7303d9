// Request bodies, reply reading and base64, each measured beside its baseline in the same run.
// The ratios the providers must keep are printed at the end, and each is checked against its
// limit (added memory: as heap requested and as resident pages alike). The added memory of each
// case that reports it is measured again in a process of its own, started for that case: in one
// process a later case reuses the memory an earlier one freed and reads too little.
#include "benchlimits.h"
#include "foundation/allocator.h"
#include "foundation/base64.h"
#include "freshprocess.h"
#include "heapcounter.h"
#include "providers/geminireply.h"
#include "providers/geminirequest.h"
#include "providers/lineprinter.h"
#include "providers/rawjson.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype MiB = 1024 * 1024;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(seed);
    random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

const QByteArray &video64()
{
    static const QByteArray video = randomBytes(64 * MiB, 1);
    return video;
}

const QList<QByteArray> &images8x8()
{
    static const QList<QByteArray> images = [] {
        QList<QByteArray> list;
        for (int i = 0; i < 8; ++i)
            list << randomBytes(8 * MiB, 10 + i);
        return list;
    }();
    return images;
}

// A 25 MB reply: some text and two 8 MiB PNG payloads as inline data.
const QByteArray &reply25()
{
    static const QByteArray reply = [] {
        QByteArray json = R"({"candidates":[{"content":{"parts":[{"text":")";
        json += QByteArray("A generated picture, as requested. ").repeated(75000) + R"("})";
        for (int i = 0; i < 2; ++i)
            json += R"(,{"inlineData":{"mimeType":"image/png","data":")" + Base64::encode(randomBytes(8 * MiB, 30 + i))
                + R"("}})";
        json += R"(],"role":"model"},"finishReason":"STOP"}]})";
        return json;
    }();
    return reply;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
int64_t procStatus(const char *field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toLongLong() * 1024;
    return 0;
}

// Reports the peak of memory added during the timed loop, relative to `payload` bytes: as heap
// bytes requested (what malloc handed out, touched or not) and as resident memory (pages used).
class PeakMemory
{
public:
    explicit PeakMemory(qsizetype payload)
        : m_payload(payload)
    {
        QFile clear(u"/proc/self/clear_refs"_s);
        if (clear.open(QIODevice::WriteOnly))
            clear.write("5"); // restarts the resident high-water mark
        clear.close();
        m_rssBase = procStatus("VmRSS:");
        m_heapBase = HeapCounter::resetPeak();
    }
    void report(benchmark::State &state) const
    {
        const double heap = double(HeapCounter::peak() - m_heapBase);
        const double rss = double(procStatus("VmHWM:") - m_rssBase);
        state.counters["heap_peak_x"] = heap / double(m_payload);
        state.counters["rss_peak_x"] = rss / double(m_payload);
    }

private:
    qsizetype m_payload;
    int64_t m_heapBase = 0;
    int64_t m_rssBase = 0;
};

// The codec and memcpy work on 8 MiB, the size of an image in a reply; their outputs are reused
// heap memory, so the figures are of the code, not of the kernel handing out fresh pages.
const QByteArray &image8()
{
    return images8x8().front();
}

void BM_Memcpy(benchmark::State &state)
{
    const QByteArray &source = image8();
    QByteArray target(source.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(target.data(), source.constData(), size_t(source.size()));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}

void BM_Base64Encode(benchmark::State &state)
{
    const QByteArray &source = image8();
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64::encode(source));
    state.SetBytesProcessed(state.iterations() * source.size());
}

// The encoder alone: into an output buffer written before (warm), so neither side pays the first touch of fresh
// pages. The body figure and its baseline both write fresh memory, which on a virtual machine costs more than the
// encoding itself; this one says how fast the encoder is.
void BM_Base64EncodeWarm(benchmark::State &state)
{
    const QByteArray &source = image8();
    QByteArray target(Base64::encodedSize(source.size()), '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(Base64::encodeInto(source, target.data()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.size());
}

// The base64 text of the 64 MiB video alone: the baseline of the plain body.
void BM_Base64EncodeVideo(benchmark::State &state)
{
    const QByteArray &source = video64();
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64::encode(source));
    state.SetBytesProcessed(state.iterations() * source.size());
}

void BM_Base64Decode(benchmark::State &state)
{
    const QByteArray encoded = Base64::encode(image8());
    for (auto _ : state)
        benchmark::DoNotOptimize(Base64::decode(encoded));
    state.SetBytesProcessed(state.iterations() * encoded.size());
}

void BM_QtToBase64(benchmark::State &state)
{
    const QByteArray &source = image8();
    for (auto _ : state)
        benchmark::DoNotOptimize(source.toBase64());
    state.SetBytesProcessed(state.iterations() * source.size());
}

void BM_QtFromBase64(benchmark::State &state)
{
    const QByteArray encoded = Base64::encode(image8());
    for (auto _ : state)
        benchmark::DoNotOptimize(QByteArray::fromBase64(encoded));
    state.SetBytesProcessed(state.iterations() * encoded.size());
}

// The base64 texts of the eight images, all held at once as the body holds them.
void BM_EncodeImagesAlone(benchmark::State &state)
{
    const QList<QByteArray> &images = images8x8();
    PeakMemory memory(64 * MiB);
    for (auto _ : state) {
        QList<QByteArray> texts;
        for (const QByteArray &image : images)
            texts << Base64::encode(image);
        benchmark::DoNotOptimize(texts);
    }
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * 64 * MiB);
}

void BM_PlainBodyVideo(benchmark::State &state)
{
    const QList<QByteArray> videos{video64()};
    PeakMemory memory(64 * MiB);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            GeminiRequest::buildBody(GeminiRequest::Form::Plain, u"Describe this video"_s, {}, videos));
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * 64 * MiB);
}

void BM_EditBodyImages(benchmark::State &state)
{
    const QList<QByteArray> &images = images8x8();
    PeakMemory memory(64 * MiB);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            GeminiRequest::buildBody(GeminiRequest::Form::Edit, u"Make it brighter"_s, images, {}));
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * 64 * MiB);
}

// The same plain body through QJsonObject, for comparison.
void BM_PlainBodyVideoThroughQJsonObject(benchmark::State &state)
{
    PeakMemory memory(64 * MiB);
    for (auto _ : state) {
        const QJsonObject part{
            {u"inline_data"_s,
             QJsonObject{{u"mime_type"_s, u"video/mp4"_s}, {u"data"_s, QString::fromLatin1(video64().toBase64())}}}};
        const QJsonObject body{
            {u"contents"_s,
             QJsonArray{
                 QJsonObject{{u"parts"_s, QJsonArray{QJsonObject{{u"text"_s, u"Describe this video"_s}}, part}}}}}};
        benchmark::DoNotOptimize(QJsonDocument(body).toJson(QJsonDocument::Compact));
    }
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * 64 * MiB);
}

void BM_QJsonFromJsonReply(benchmark::State &state)
{
    const QByteArray &reply = reply25();
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(reply));
    state.SetBytesProcessed(state.iterations() * reply.size());
}

void BM_ReadGeminiReply(benchmark::State &state)
{
    const QByteArray &reply = reply25();
    PeakMemory memory(reply.size());
    for (auto _ : state) {
        const GeminiReply::Reading reading = GeminiReply::parse(200, reply);
        const auto images = std::count_if(reading.content.cbegin(), reading.content.cend(), [](const auto &step) {
            return std::holds_alternative<GeminiReply::AddImage>(step.what);
        });
        if (images != 2)
            state.SkipWithError("the reply's images were not read");
        benchmark::DoNotOptimize(reading);
    }
    memory.report(state);
    state.SetBytesProcessed(state.iterations() * reply.size());
}

// Only the lines the reader prints for that reply, through the same printer: the share of the
// reading that goes to standard output.
void BM_PrintReplyLines(benchmark::State &state)
{
    const QByteArray &reply = reply25();
    const auto doc = RawJson::parse(reply);
    const RawJson::Value candidates = doc->root()["candidates"_L1];
    const RawJson::Value parts = candidates.children().front()["content"_L1]["parts"_L1];
    for (auto _ : state) {
        LinePrinter printer;
        printer.printBody(u"Full JSON response: ", reply);
        printer.print(u"Candidates: ", candidates.raw());
        printer.print(u"Response parts: ", parts.raw());
        printer.print(u"DEBUG all parts: ", parts.raw());
        for (const RawJson::Value &part : parts.children()) {
            printer.print(u"Processing part: ", part.raw());
            if (part["text"_L1].isString())
                printer.print(u"Found text part: ", part["text"_L1].toUtf8());
            else
                printer.print(u"Found inlineData (camelCase): ", part["inlineData"_L1].raw());
        }
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}

// The same lines written as UTF-8 straight to standard output: what printing would cost if the
// log accepted UTF-8 text instead of a QString (no widening, no re-encoding, no 3x buffer).
void BM_WriteReplyLinesUtf8(benchmark::State &state)
{
    const QByteArray &reply = reply25();
    const auto doc = RawJson::parse(reply);
    const RawJson::Value candidates = doc->root()["candidates"_L1];
    const RawJson::Value parts = candidates.children().front()["content"_L1]["parts"_L1];
    const auto line = [](const char *prefix, QByteArrayView text) {
        std::fputs(prefix, stdout);
        std::fwrite(text.data(), 1, size_t(text.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    for (auto _ : state) {
        line("Full JSON response: ", reply);
        line("Candidates: ", candidates.raw());
        line("Response parts: ", parts.raw());
        line("DEBUG all parts: ", parts.raw());
        for (const RawJson::Value &part : parts.children()) {
            line("Processing part: ", part.raw());
            if (part["text"_L1].isString())
                line("Found text part: ", part["text"_L1].toUtf8());
            else
                line("Found inlineData (camelCase): ", part["inlineData"_L1].raw());
        }
    }
    state.SetBytesProcessed(state.iterations() * reply.size());
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Encode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64EncodeWarm)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64EncodeVideo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64Decode)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QtToBase64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QtFromBase64)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EncodeImagesAlone)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainBodyVideo)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_EditBodyImages)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PlainBodyVideoThroughQJsonObject)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QJsonFromJsonReply)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadGeminiReply)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PrintReplyLines)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_WriteReplyLinesUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Writes to a stdio stream: the reply reader's lines go to standard output, which is sent to
// /dev/null during the run, while the results go to the original standard output.
class FileBuf final : public std::streambuf
{
public:
    explicit FileBuf(FILE *file)
        : m_file(file)
    {}

protected:
    int_type overflow(int_type c) override { return c == traits_type::eof() ? 0 : std::fputc(c, m_file); }
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        return std::streamsize(std::fwrite(s, 1, size_t(n), m_file));
    }
    int sync() override { return std::fflush(m_file); }

private:
    FILE *m_file;
};

// The cases that report the memory they add.
const char *const memoryCases[] = {"BM_EncodeImagesAlone", "BM_PlainBodyVideo", "BM_EditBodyImages",
                                   "BM_PlainBodyVideoThroughQJsonObject", "BM_ReadGeminiReply"};

// Keeps every run's time and prints the ratios at the end.
class RatioReporter final : public BenchLimits::ErrorRecordingReporter
{
public:
    explicit RatioReporter(QStringList arguments)
        : m_arguments(std::move(arguments))
    {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ErrorRecordingReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
            m_times[name] = run.GetAdjustedRealTime();
            m_fullNames[name] = run.benchmark_name();
            for (const auto &[counterName, counter] : run.counters) {
                std::string key = name;
                key += '/';
                key += counterName;
                m_counters[key] = counter.value;
            }
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // A case run apart reports itself only.
        if (FreshProcess::isCase())
            return;
        std::ostream &out = GetOutputStream();
        measureMemoryApart(out);
        const auto ratio = [this](const char *a, const char *b) { return m_times[a] / m_times[b]; };
        const auto memory = [this](const std::string &name) {
            return std::to_string(m_counters[name + "/heap_peak_x"]) + "x heap, "
                + std::to_string(m_counters[name + "/rss_peak_x"]) + "x resident";
        };
        const auto rate = [this](const char *name) {
            return std::to_string(m_counters[std::string(name) + "/bytes_per_second"] / 1e9) + " GB/s";
        };
        out << "\nRatios in this run\n";
        out << "  strict base64 encode " << rate("BM_Base64Encode") << ", decode " << rate("BM_Base64Decode")
            << "; Qt encode " << rate("BM_QtToBase64") << ", decode " << rate("BM_QtFromBase64") << "; memcpy "
            << rate("BM_Memcpy") << "\n";
        out << "  strict base64 encode on warm buffers " << rate("BM_Base64EncodeWarm") << ", "
            << ratio("BM_Base64EncodeWarm", "BM_Memcpy") << "x the time of memcpy of its input (context)\n";
        out << "  plain body, 64 MiB video / base64 alone:       " << ratio("BM_PlainBodyVideo", "BM_Base64EncodeVideo")
            << " (limit 1.5); added memory " << memory("BM_PlainBodyVideo") << " (limit 2.6)\n";
        out << "  edit body, 8 x 8 MiB images / base64 alone:    " << ratio("BM_EditBodyImages", "BM_EncodeImagesAlone")
            << " (limit 1.5); added memory " << memory("BM_EditBodyImages") << " (limit 2.6)\n";
        out << "  plain body through QJsonObject / base64 alone: "
            << ratio("BM_PlainBodyVideoThroughQJsonObject", "BM_Base64EncodeVideo") << "; added memory "
            << memory("BM_PlainBodyVideoThroughQJsonObject") << "\n";
        // The reading is the parse (on the pool) and the printing of its lines (when it is resolved).
        const double parse = m_times["BM_ReadGeminiReply"];
        const double lines = m_times["BM_PrintReplyLines"];
        const double fromJson = m_times["BM_QJsonFromJsonReply"];
        out << "  25 MB reply read / QJsonDocument::fromJson:    " << (parse + lines) / fromJson
            << " (limit 2.5); added memory of the parse " << memory("BM_ReadGeminiReply")
            << " of the reply (limit 4)\n";
        out << "    of which printing the lines:                  " << lines / fromJson
            << "; parsing without them: " << parse / fromJson
            << "; with the lines written as UTF-8: " << (parse + m_times["BM_WriteReplyLinesUtf8"]) / fromJson << "\n";
        const auto checkMemory = [this](const std::string &name, double limit) {
            BenchLimits::checkFigure("heap_peak_x", m_counters[name + "/heap_peak_x"], limit, name);
            BenchLimits::checkFigure("rss_peak_x", m_counters[name + "/rss_peak_x"], limit, name);
        };
        BenchLimits::checkFigure("ratio", ratio("BM_PlainBodyVideo", "BM_Base64EncodeVideo"), 1.5,
                                 "plain body / base64 alone");
        checkMemory("BM_PlainBodyVideo", 2.6);
        BenchLimits::checkFigure("ratio", ratio("BM_EditBodyImages", "BM_EncodeImagesAlone"), 1.5,
                                 "edit body / base64 alone");
        checkMemory("BM_EditBodyImages", 2.6);
        BenchLimits::checkFigure("ratio", (parse + lines) / fromJson, 2.5, "reply read / QJsonDocument::fromJson");
        checkMemory("BM_ReadGeminiReply", 4);
        out.flush();
    }

private:
    // Runs each case of memoryCases that ran here again in a process of its own; its added memory replaces the
    // one measured here. A case that fails there is reported as not measured.
    void measureMemoryApart(std::ostream &out)
    {
        QTemporaryDir dir;
        out << "\nAdded memory, each case in a fresh process (in this process: heap, resident)\n";
        for (const char *name : memoryCases) {
            if (!m_times.contains(name))
                continue;
            const std::string key = name;
            const QString results = dir.filePath(QString::fromLatin1(name) + u".json"_s);
            const bool ran = FreshProcess::runCase(
                QCoreApplication::applicationFilePath(), QString::fromStdString(m_fullNames[key]), m_arguments,
                {u"--benchmark_out="_s + results, u"--benchmark_out_format=json"_s}, true);
            QFile file(results);
            const QJsonArray runs = ran && file.open(QIODevice::ReadOnly)
                ? QJsonDocument::fromJson(file.readAll()).object().value(u"benchmarks"_s).toArray()
                : QJsonArray();
            const QJsonObject run = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
            if (!run.contains(u"rss_peak_x"_s) || !run.contains(u"heap_peak_x"_s)) {
                errors.push_back(key + ": not measured in a process of its own");
                continue;
            }
            out << "  " << name << ": " << run.value(u"heap_peak_x"_s).toDouble() << "x heap, "
                << run.value(u"rss_peak_x"_s).toDouble() << "x resident (" << m_counters[key + "/heap_peak_x"] << ", "
                << m_counters[key + "/rss_peak_x"] << ")\n";
            m_counters[key + "/heap_peak_x"] = run.value(u"heap_peak_x"_s).toDouble();
            m_counters[key + "/rss_peak_x"] = run.value(u"rss_peak_x"_s).toDouble();
        }
    }

    QStringList m_arguments;
    std::map<std::string, std::string> m_fullNames;
    std::map<std::string, double> m_times;
    std::map<std::string, double> m_counters;
};

} // namespace

int main(int argc, char **argv)
{
    Allocator::mapLargeBlocksApart(); // as the application's start-up does
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    benchmark::Initialize(&argc, argv);
    FILE *results = fdopen(dup(STDOUT_FILENO), "w");
    if (!results || !std::freopen("/dev/null", "w", stdout))
        return 1;
    FileBuf buffer(results);
    std::ostream out(&buffer);
    RatioReporter reporter(arguments);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    // Builds the inputs before any timing starts.
    video64();
    images8x8();
    reply25();
    const size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    std::fclose(results);
    return BenchLimits::finish(reporter, ran);
}
