// Throughput of a dump against the line limit, per delivery mode of the simulated box, and
// against a reference reader that does the least possible; what a run's start costs; and a
// firmware-like image (erased, zero and text blocks among data) against random memory. Prints
// ratios and times measured in one run.
//
//   throughput [--blocks N] [--memory] [--only steady|start|image]
//
// --memory also compares the peak memory of halvern-dump for 16 MiB and for 1 MiB from an
// instant box (takes about ten minutes).
#include "MemoryRead.h"
#include "PortControl.h"
#include "PortRun.h"
#include "PortTable.h"
#include "support/BoxProcess.h"
#include "support/ChildExec.h"
#include "support/TestFiles.h"

#include <cstdio>
#include <optional>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class SilentView : public DumpView {
public:
    SilentView() {
        SetUpComPort(com);
        sinceStart.start();
    }
    TAfComPort com;
    void processEvents() override { QCoreApplication::processEvents(); }
    void passStarted(const Pass& pass) override {
        if (pass.offset == SteadyFrom * MemoryRead::BlockSize)
            steadyFromMs = pass.elapsedMs;
    }
    // From the view's making, just before the run, to the first block kept.
    void blockKept(qint64, const QByteArray&) override {
        if (firstKeptMs < 0)
            firstKeptMs = double(sinceStart.nsecsElapsed()) / 1e6;
    }
    QElapsedTimer sinceStart;
    double firstKeptMs = -1;
    // Steady state is timed from this block on: the run's start (its drain of the line and its
    // first proof of the step) is a fixed cost, shown beside it.
    static constexpr int SteadyFrom = 8;
    qint64 steadyFromMs = -1;
};

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs a program to its end; its wall time in seconds, and its peak memory in KiB.
std::pair<double, long> runChild(const QString& program, const QStringList& arguments,
                                 const QByteArray& com1 = {}, bool silent = false) {
    QElapsedTimer clock;
    clock.start();
    std::fflush(stdout); // the child must not print what this process has not printed yet
    const pid_t pid = fork();
    if (pid == 0) {
        if (silent)
            std::freopen("/dev/null", "w", stdout);
        QList<QByteArray> args{program.toLocal8Bit()};
        for (const QString& a : arguments)
            args.append(a.toLocal8Bit());
        ExecWith(args, com1);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {clock.nsecsElapsed() / 1e9, usage.ru_maxrss};
}

// Mean time from the box receiving a request to its last character going out, in ms.
double meanBoxDeliveryMs(const QString& logPath) {
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    double total = 0;
    int count = 0;
    for (const QByteArray& line : log.readAll().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (line.startsWith('#') || f.size() < 6 || f[3] != "reply")
            continue;
        total += (f[5].toDouble() - f[0].toDouble()) / 1000.0;
        ++count;
    }
    return count ? total / count : 0;
}

// A set-top box's flash as it often is, in every 12 blocks: 4 erased, 1 of zeros, 1 of the same
// text lines every time, 6 of data; or random bytes throughout.
QByteArray imageBytes(int blocks, bool firmwareLike) {
    QByteArray image(blocks * MemoryRead::BlockSize, '\0');
    std::uint32_t state = 0x2545F491;
    const QByteArray text = "boot: starting kernel\r\n";
    for (qsizetype i = 0; i < image.size(); ++i) {
        state = state * 1664525 + 1013904223;
        const qsizetype block = i / MemoryRead::BlockSize % 12;
        if (!firmwareLike || block >= 6)
            image[i] = char(state >> 24);
        else if (block < 4)
            image[i] = char(0xFF);
        else if (block == 5)
            image[i] = text[i % MemoryRead::BlockSize % text.size()];
    }
    return image;
}

// One dump of `blocks` from a box started with `boxArguments`: its wall time in seconds and the
// time to its first kept block in ms; nothing when it did not complete.
std::optional<std::pair<double, double>> timedDump(const QStringList& boxArguments, int blocks,
                                                   const QString& file, DumpOptions options = {}) {
    BoxProcess box(boxArguments);
    qputenv("HALVERN_COM1", box.device().toLocal8Bit());
    PortTable::refresh();
    SilentView view;
    QElapsedTimer clock;
    clock.start();
    const DumpReport report =
        RunDump(view, view.com, 1, pathOf(file), 0, blocks * MemoryRead::BlockSize, options);
    if (report.outcome != DumpOutcome::Completed)
        return std::nullopt;
    return std::make_pair(clock.nsecsElapsed() / 1e9, view.firstKeptMs);
}

// What a run's start costs: the time from its start to its first kept block, over the box's own
// time for a reply (its request, its think and 1882 characters), for a fresh run and a resume;
// and the whole of --probe, from the program's start to its end.
bool startCosts(const QTemporaryDir& dir) {
    const QStringList boxArguments{"--line", "paced"};
    const double replyMs = 1 + (13 + 1882) * 10 * 1000 / 115200.0;
    std::printf("\nStart cost (paced line; the box's own reply takes %.1f ms):\n", replyMs);
    const QString file = dir.filePath("start.bin");
    QFile::remove(file);
    const auto fresh = timedDump(boxArguments, 4, file);
    DumpOptions resume;
    resume.resume = true;
    const auto resumed = timedDump(boxArguments, 8, file, resume);
    if (!fresh || !resumed) {
        std::fprintf(stderr, "a start-cost dump did not complete\n");
        return false;
    }
    BoxProcess box(boxArguments);
    const double probe =
        runChild(QStringLiteral(HALVERN_DUMP_PATH), {"--device", box.device(), "--probe"}, {}, true)
            .first;
    std::printf("%-10s %14s %14s\n", "run", "first block s", "over reply s");
    std::printf("%-10s %14.3f %14.3f\n", "fresh", fresh->second / 1000,
                (fresh->second - replyMs) / 1000);
    std::printf("%-10s %14.3f %14.3f\n", "resume", resumed->second / 1000,
                (resumed->second - replyMs) / 1000);
    std::printf("%-10s %14.3f %14.3f   (the whole probe, program start to end)\n", "--probe", probe,
                probe - replyMs / 1000);
    return true;
}

// A firmware-like image against random memory, with the address shown and hidden: the ratio of
// the whole dumps' times (1.0: equal blocks cost nothing).
bool imageCosts(const QTemporaryDir& dir, int blocks) {
    std::printf("\nFirmware-like image (a third erased, zero and text blocks) against random "
                "memory, %d blocks, paced line:\n",
                blocks);
    std::printf("%-8s %12s %12s %12s\n", "address", "random s", "firmware s", "ratio");
    for (const bool hidden : {false, true}) {
        double seconds[2] = {};
        for (const bool firmware : {false, true}) {
            const QString image = dir.filePath(firmware ? "firmware.img" : "random.img");
            QFile out(image);
            if (!out.open(QIODevice::WriteOnly) || out.write(imageBytes(blocks, firmware)) < 0)
                return false;
            out.close();
            QStringList boxArguments{"--line", "paced", "--image", image};
            if (hidden)
                boxArguments << "--blank-header";
            const auto run = timedDump(boxArguments, blocks, dir.filePath("image.bin"));
            if (!run) {
                std::fprintf(stderr, "the image dump did not complete\n");
                return false;
            }
            seconds[firmware] = run->first;
        }
        std::printf("%-8s %12.2f %12.2f %12.3f\n", hidden ? "hidden" : "shown", seconds[0],
                    seconds[1], seconds[1] / seconds[0]);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int blocks = 64;
    bool memory = false;
    QByteArray only; // steady, start or image; all when empty
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--blocks" && i + 1 < argc)
            blocks = QByteArray(argv[++i]).toInt();
        else if (arg == "--memory")
            memory = true;
        else if (arg == "--only" && i + 1 < argc)
            only = argv[++i];
    }
    QTemporaryDir scratch;
    if (only == "start")
        return startCosts(scratch) ? 0 : 1;
    if (only == "image")
        return imageCosts(scratch, blocks) ? 0 : 1;
    const double lineSeconds = blocks * 1882 * 10 / 115200.0;
    QTemporaryDir dir;
    std::printf("%d blocks; the line limit is %.2f s (1882 characters of 10 bits at 115200 baud "
                "a block)\n\n",
                blocks, lineSeconds);
    std::printf("%-8s %10s %12s %10s %14s %14s %10s %12s %10s %10s\n", "mode", "vs line",
                "vs reference", "whole dump", "ms/block over", "over box ms", "start s",
                "CPU s/MiB", "CPU %", "peak MiB");
    // usb at the adapter's default latency timer of 16 ms, and at the 1 ms that the serial
    // layer's low-latency request gives an FTDI adapter.
    const std::pair<const char*, QStringList> modes[] = {
        {"paced", {"--line", "paced"}},
        {"usb", {"--line", "usb"}},
        {"usb-1ms", {"--line", "usb", "--latency-ms", "1"}},
        {"latency", {"--line", "latency"}},
        {"think-20", {"--line", "paced", "--think", "20"}},
        {"hidden", {"--line", "paced", "--blank-header"}},
        {"instant", {"--line", "instant"}}};
    for (const auto& [mode, boxArguments] : modes) {
        const QString log = dir.filePath(QStringLiteral("%1.log").arg(mode));
        double ours = 0, cpu = 0, boxMs = 0, steady = 0, start = 0;
        {
            BoxProcess box(boxArguments);
            qputenv("HALVERN_COM1", box.device().toLocal8Bit());
            PortTable::refresh();
            SilentView view;
            const double cpuBefore = cpuSeconds();
            QElapsedTimer clock;
            clock.start();
            const DumpReport report = RunDump(view, view.com, 1, pathOf(dir.filePath("bench.bin")),
                                              0, blocks * MemoryRead::BlockSize);
            ours = clock.nsecsElapsed() / 1e9;
            cpu = cpuSeconds() - cpuBefore;
            const int steadyBlocks = blocks - SilentView::SteadyFrom;
            steady = (report.elapsedMs - view.steadyFromMs) / 1000.0 / steadyBlocks;
            start = ours - steady * blocks;
            if (report.outcome != DumpOutcome::Completed) {
                std::fprintf(stderr, "the dump in mode %s did not complete\n", mode);
                return 1;
            }
            box.stop();
            QFile::copy(box.logPath(), log);
            boxMs = meanBoxDeliveryMs(log);
        }
        double reference = 0;
        {
            BoxProcess box(boxArguments);
            reference = runChild(QStringLiteral(REFERENCE_READER_PATH),
                                 {box.device(), QString::number(blocks)})
                            .first;
        }
        const double mib = blocks * 512.0 / (1 << 20);
        // Per block in steady state, against the line's and the reference reader's.
        const double lineBlock = lineSeconds / blocks, referenceBlock = reference / blocks;
        std::printf("%-8s %10.3f %12.3f %10.3f %14.2f %14.2f %10.2f %12.3f %10.2f %10.1f\n", mode,
                    lineBlock / steady, referenceBlock / steady, reference / ours,
                    (steady - lineBlock) * 1000, steady * 1000 - boxMs, start, cpu / mib,
                    100 * cpu / ours, peakKiB() / 1024.0);
    }
    std::printf(
        "\nIn steady state (from block %d on): vs line: the line limit's time a block "
        "over ours (1.0 is the line's full speed); vs reference: the reference reader's "
        "time a block over ours;\nwhole dump: the reference reader's time for the whole "
        "dump over ours, start and all; over box ms: our mean time a block above the box's own "
        "time from request to last character (its log); start s: what the run's start "
        "costs once (its drain of the line and first proof).\n",
        SilentView::SteadyFrom);
    std::printf("CPU %%: processor time during the dump as a share of one core.\n");
    if (only.isEmpty() && (!startCosts(scratch) || !imageCosts(scratch, blocks)))
        return 1;

    if (memory) {
        BoxProcess box;
        const QString dumper = QStringLiteral(HALVERN_DUMP_PATH);
        const auto small = runChild(
            dumper, {"--port", "COM1", "--quiet", "--end", "0x100000", "-o", dir.filePath("1.bin")},
            box.device().toLocal8Bit());
        const auto large = runChild(
            dumper,
            {"--port", "COM1", "--quiet", "--end", "0x1000000", "-o", dir.filePath("16.bin")},
            box.device().toLocal8Bit());
        std::printf(
            "\nhalvern-dump peak memory: 1 MiB %.1f MiB, 16 MiB %.1f MiB, growth %.2f MiB\n",
            small.second / 1024.0, large.second / 1024.0, (large.second - small.second) / 1024.0);
    }
    return 0;
}
