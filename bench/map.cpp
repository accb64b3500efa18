// What the map of a dump costs, in one run:
//  - a kept block: classifying it and scanning it for structures (MapBuilder), and the same
//    through the window's strip, against the time a block takes on the line;
//  - halvern-map of 16 MiB of random data and of a firmware-like mix, on one core: its time
//    against the one-second budget, and its peak memory against that of 1 MiB.
//
//   map_cost
#include "MapStrip.h"
#include "MemoryMap.h"

#include <cstdio>
#include <fcntl.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace MemoryMap;

// 1882 characters of 10 bits at 115200 baud.
constexpr double LineSecondsABlock = 1882.0 * 10 / 115200;

QByteArray Random(qsizetype size, quint32 seed = 23) {
    QByteArray bytes(size, '\0');
    QRandomGenerator generator(seed);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Erased flash, zeros, text, tables and random payloads with real headers here and there,
// about as a set-top box's flash is laid out.
QByteArray FirmwareLike(qsizetype size, quint32 seed = 23) {
    const QByteArray random = Random(size, seed);
    QByteArray image;
    const QByteArray gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    const QByteArray text =
        QByteArray("bootargs=console=ttyS0,115200 root=/dev/mtdblock2\n").repeated(20);
    for (qsizetype at = 0; image.size() < size; at += 65536) {
        switch (at / 65536 % 6) {
        case 0:
            image += QByteArray(65536, '\xff');
            break;
        case 1:
            image += QByteArray(65536, '\0');
            break;
        case 2:
            image += text.repeated(65536 / text.size() + 1).left(65536);
            break;
        case 3: {
            QByteArray table(65536, '\0');
            for (int i = 0; i < 65536; i += 4)
                table[i] = char(i / 4 % 97);
            image += table;
            break;
        }
        default:
            image += gzipHeader + random.mid(at, 65536 - gzipHeader.size());
        }
    }
    return image.left(size);
}

double CpuSeconds(const rusage& usage) {
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct ChildRun {
    double wall = 0, cpu = 0;
    long peakKiB = 0;
    int status = -1;
};

// halvern-map on a file, its own figures from wait4.
ChildRun RunMap(const QByteArray& path) {
    QElapsedTimer clock;
    clock.start();
    const QByteArray program = HALVERN_MAP_PATH;
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(program.constData(), program.constData(), path.constData(), nullptr);
        _exit(127);
    }
    ChildRun run;
    rusage usage{};
    wait4(pid, &run.status, 0, &usage);
    run.wall = double(clock.nsecsElapsed()) / 1e9;
    run.cpu = CpuSeconds(usage);
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// A child's peak memory counts the pages of its parent from before its exec. So the runs are
// started by a launcher forked first thing, while this process is still small; it reads file
// names from a pipe and answers with each run's figures.
class Launcher {
public:
    Launcher() {
        int requests[2], answers[2];
        if (pipe(requests) != 0 || pipe(answers) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(requests[1]);
            close(answers[0]);
            serve(requests[0], answers[1]);
            _exit(0);
        }
        close(requests[0]);
        close(answers[1]);
        m_requests = requests[1];
        m_answers = answers[0];
    }
    ~Launcher() {
        close(m_requests);
        close(m_answers);
        waitpid(m_pid, nullptr, 0);
    }
    // Its own peak memory before the runs, and the run's figures.
    std::pair<long, ChildRun> run(const QString& file) {
        char path[4096] = {};
        qstrncpy(path, QFile::encodeName(file).constData(), sizeof path);
        std::pair<long, ChildRun> answer{};
        if (write(m_requests, path, sizeof path) != sizeof path ||
            read(m_answers, &answer, sizeof answer) != sizeof answer)
            answer.second.status = -1;
        return answer;
    }

private:
    static void serve(int requests, int answers) {
        char path[4096];
        while (read(requests, path, sizeof path) == sizeof path) {
            path[sizeof path - 1] = '\0';
            rusage own{};
            getrusage(RUSAGE_SELF, &own);
            const std::pair<long, ChildRun> answer{own.ru_maxrss, RunMap(QByteArray(path))};
            if (write(answers, &answer, sizeof answer) != sizeof answer)
                return;
        }
    }
    pid_t m_pid = -1;
    int m_requests = -1, m_answers = -1;
};

// Written a mebibyte at a time: the bench holds little memory while halvern-map runs, since a
// child's peak counts the parent's pages from before its exec.
template <typename Make> bool Write(const QString& path, qsizetype size, Make make) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (qsizetype at = 0; at < size; at += 1 << 20)
        if (file.write(make(at)) != 1 << 20)
            return false;
    return true;
}

// Microseconds a block through `add`, over the image in kept blocks.
template <typename Add> double MicrosecondsABlock(const QByteArray& image, Add add) {
    QElapsedTimer clock;
    clock.start();
    for (qsizetype at = 0; at < image.size(); at += BlockSize)
        add(at, image.mid(at, BlockSize));
    return double(clock.nsecsElapsed()) / 1e3 / double(image.size() / BlockSize);
}

} // namespace

int main(int argc, char** argv) {
    // One core, as the figures promise.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
    Launcher launcher;

    QTemporaryDir dir;
    const QString small = dir.filePath("1MiB.bin"), large = dir.filePath("16MiB.bin"),
                  mixed = dir.filePath("firmware16MiB.bin");
    const qsizetype size = 16 << 20;
    auto random = [](qsizetype at) { return Random(1 << 20, quint32(at >> 20)); };
    auto firmware = [](qsizetype at) { return FirmwareLike(1 << 20, quint32(at >> 20)); };
    if (!Write(small, 1 << 20, random) || !Write(large, size, random) ||
        !Write(mixed, size, firmware)) {
        std::fprintf(stderr, "cannot write the test files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    launcher.run(small); // the page cache holds them all from here on
    const auto [launcherPeak, smallRun] = launcher.run(small);
    const ChildRun largeRun = launcher.run(large).second, mixedRun = launcher.run(mixed).second;
    std::printf("halvern-map on one core:\n");
    std::printf("%-22s %8s %8s %14s %10s\n", "", "wall s", "CPU s", "vs 1 s budget", "peak KiB");
    for (const auto& [name, run] :
         {std::pair{"1 MiB random", &smallRun}, std::pair{"16 MiB random", &largeRun},
          std::pair{"16 MiB firmware-like", &mixedRun}}) {
        if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0)
            std::printf("%-22s did not run (status %d)\n", name, run->status);
        else
            std::printf("%-22s %8.3f %8.3f %14.3f %10ld\n", name, run->wall, run->cpu, run->wall,
                        run->peakKiB);
    }
    std::printf(
        "peak memory, 16 MiB against 1 MiB: %.2f (flat: near 1; the file held in memory "
        "would add 16384 KiB).\nThe launcher's own peak, %ld KiB, is below theirs, so theirs "
        "is their own.\n",
        double(largeRun.peakKiB) / double(smallRun.peakKiB), launcherPeak);

    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QByteArray randomImage = Random(size), firmwareImage = FirmwareLike(size);
    std::printf("\nA kept block (%.0f ms on the line at 115200 baud), 16 MiB of blocks:\n",
                LineSecondsABlock * 1e3);
    std::printf("%-28s %12s %15s %14s\n", "", "us a block", "share of line", "libmagic calls");
    for (const auto& [name, image] : {std::pair{"random, MapBuilder", &randomImage},
                                      std::pair{"firmware-like, MapBuilder", &firmwareImage}}) {
        MapBuilder builder;
        const double us = MicrosecondsABlock(*image, [&](qint64 address, const QByteArray& block) {
            builder.addBlock(address, block);
        });
        std::printf("%-28s %12.2f %15.2e %14d\n", name, us, us / 1e6 / LineSecondsABlock,
                    builder.scanner().namerCalls());
    }
    MapStrip strip;
    strip.resize(800, 14);
    strip.reset(0, size);
    const double us =
        MicrosecondsABlock(firmwareImage, [&](qint64 address, const QByteArray& block) {
            strip.addBlock(address, block);
        });
    std::printf("%-28s %12.2f %15.2e\n", "firmware-like, MapStrip", us,
                us / 1e6 / LineSecondsABlock);
    return 0;
}
