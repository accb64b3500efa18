// Throughput of a dump against the line limit, per delivery mode of the simulated box, and
// against a reference reader that does the least possible. Prints ratios measured in one run.
//
//   throughput [--blocks N] [--memory]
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
    SilentView() { SetUpComPort(com); }
    TAfComPort com;
    void processEvents() override { QCoreApplication::processEvents(); }
    void passStarted(const Pass& pass) override {
        if (pass.offset == SteadyFrom * MemoryRead::BlockSize)
            steadyFromMs = pass.elapsedMs;
    }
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
                                 const QByteArray& com1 = {}) {
    QElapsedTimer clock;
    clock.start();
    const pid_t pid = fork();
    if (pid == 0) {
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int blocks = 64;
    bool memory = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--blocks" && i + 1 < argc)
            blocks = QByteArray(argv[++i]).toInt();
        else if (arg == "--memory")
            memory = true;
    }
    const double lineSeconds = blocks * 1882 * 10 / 115200.0;
    QTemporaryDir dir;
    std::printf("%d blocks; the line limit is %.2f s (1882 characters of 10 bits at 115200 baud "
                "a block)\n\n",
                blocks, lineSeconds);
    std::printf("%-8s %10s %12s %14s %14s %10s %12s %10s %10s\n", "mode", "vs line", "vs reference",
                "ms/block over", "over box ms", "start s", "CPU s/MiB", "CPU %", "peak MiB");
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
        std::printf("%-8s %10.3f %12.3f %14.2f %14.2f %10.2f %12.3f %10.2f %10.1f\n", mode,
                    lineBlock / steady, referenceBlock / steady, (steady - lineBlock) * 1000,
                    steady * 1000 - boxMs, start, cpu / mib, 100 * cpu / ours, peakKiB() / 1024.0);
    }
    std::printf("\nIn steady state (from block %d on): vs line: the line limit's time a block "
                "over ours (1.0 is the line's full speed); vs reference: the reference reader's "
                "time a block over ours;\nover box ms: our mean time a block above the box's own "
                "time from request to last character (its log); start s: what the run's start "
                "costs once (its drain of the line and first proof).\n",
                SilentView::SteadyFrom);
    std::printf("CPU %%: processor time during the dump as a share of one core.\n");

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
