// What the map of a dump costs, in one run:
//  - a kept block: classifying it and scanning it for structures (MapBuilder), and the same
//    through the window's strip, against the time a block takes on the line;
//  - halvern-map of 16 MiB and 256 MiB of random data and of a firmware-like mix, and of 16 MiB
//    of inputs made to cost it work (gzip headers back to back, uImages back to back, absurd
//    squashfs and cramfs sizes), on one core: seconds and peak memory.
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

QByteArray Be32(quint32 value) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(value >> (24 - 8 * i));
    return bytes;
}
QByteArray Le(quint64 value, int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char(value >> (8 * i));
    return bytes;
}

// A mebibyte of one gzip header after another.
QByteArray GzipHeaders(qsizetype) {
    return QByteArray("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10)
        .repeated(104858)
        .left(1 << 20);
}

// A mebibyte of valid legacy U-Boot images of 200 random bytes each, every one its own.
QByteArray UImages(qsizetype at) {
    const QByteArray random = Random(1 << 20, quint32(at >> 20));
    QByteArray images;
    for (int i = 0; images.size() < (1 << 20); ++i) {
        const QByteArray payload = random.mid(i * 200 % ((1 << 20) - 200), 200);
        QByteArray header = Be32(0x27051956) + Be32(0) + Be32(quint32(i)) + Be32(200) +
                            Be32(0x80008000) + Be32(0x80008000) + Be32(Crc32(payload)) +
                            QByteArray("\x05\x02\x02\x00", 4) + QByteArray(32, 'k');
        header.replace(4, 4, Be32(Crc32(header)));
        images += header + payload;
    }
    return images.left(1 << 20);
}

// A mebibyte of squashfs superblocks claiming 2^62 bytes and cramfs claiming 4 GiB.
QByteArray AbsurdSizes(qsizetype) {
    QByteArray squashfs = QByteArray("hsqs") + Le(0xFFFFFFFF, 4) + QByteArray(88, '\0');
    squashfs.replace(12, 4, Le(131072, 4));
    squashfs.replace(22, 2, Le(17, 2));
    squashfs.replace(28, 2, Le(4, 2));
    squashfs.replace(40, 8, Le(quint64(1) << 62, 8));
    QByteArray cramfs = QByteArray("\x45\x3d\xcd\x28", 4) + Le(0xFFFFFFFF, 4) +
                        QByteArray(8, '\0') + QByteArray("Compressed ROMFS") + QByteArray(32, '\0');
    return (squashfs.leftJustified(4096, '\0') + cramfs.leftJustified(4096, '\0')).repeated(128);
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

using Make = QByteArray (*)(qsizetype);
struct Input {
    const char* name;
    qsizetype size;
    Make make;
};

QByteArray RandomMebibyte(qsizetype at) {
    return Random(1 << 20, quint32(at >> 20));
}
QByteArray FirmwareMebibyte(qsizetype at) {
    return FirmwareLike(1 << 20, quint32(at >> 20));
}

// halvern-map of each input, one at a time, written to `dir` and read from the page cache.
bool ReportMapRuns(Launcher& launcher, const QTemporaryDir& dir) {
    const qsizetype size = 16 << 20, huge = qsizetype(256) << 20;
    const Input inputs[] = {{"1 MiB random", 1 << 20, RandomMebibyte},
                            {"16 MiB random", size, RandomMebibyte},
                            {"16 MiB firmware-like", size, FirmwareMebibyte},
                            {"256 MiB random", huge, RandomMebibyte},
                            {"256 MiB firmware-like", huge, FirmwareMebibyte},
                            {"16 MiB gzip headers", size, GzipHeaders},
                            {"16 MiB uImages", size, UImages},
                            {"16 MiB absurd sizes", size, AbsurdSizes}};
    std::printf("halvern-map on one core:\n");
    std::printf("%-24s %8s %8s %10s\n", "", "wall s", "CPU s", "peak KiB");
    long smallPeak = 0, largePeak = 0, launcherPeak = 0;
    for (const Input& input : inputs) {
        const QString path = dir.filePath(QStringLiteral("input.bin"));
        if (!Write(path, input.size, input.make)) {
            std::fprintf(stderr, "cannot write the test files in %s\n", qPrintable(dir.path()));
            return false;
        }
        launcher.run(path); // from the page cache from here on
        const auto [ownPeak, run] = launcher.run(path);
        launcherPeak = ownPeak;
        if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0)
            std::printf("%-24s did not run (status %d)\n", input.name, run.status);
        else
            std::printf("%-24s %8.3f %8.3f %10ld\n", input.name, run.wall, run.cpu, run.peakKiB);
        if (input.size == (1 << 20))
            smallPeak = run.peakKiB;
        if (input.make == RandomMebibyte && input.size == size)
            largePeak = run.peakKiB;
        QFile::remove(path);
    }
    std::printf(
        "peak memory, 16 MiB against 1 MiB of random bytes: %.2f (flat: near 1; the file held "
        "in memory would add 16384 KiB).\nThe launcher's own peak, %ld KiB, is below theirs, so "
        "theirs is their own.\n",
        double(largePeak) / double(std::max(1L, smallPeak)), launcherPeak);
    return true;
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
    if (!ReportMapRuns(launcher, dir))
        return 1;
    const qsizetype size = 16 << 20;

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
