// What each console dialect gets out of a 115200-baud line: for 512-byte and 4 KiB reads, a
// console that answers at once or thinks 20 ms, a plain dump and one checked with --verify (by
// the console's own checksum where it has one, else by reading every block twice). Prints the
// bytes a second and their share of the line limit, measured in one run; asserts nothing.
//
//   dialects [--blocks N]
//
// Each run is the engine against halvern-box's simulation on a virtual clock (the box's paced
// line: every character takes its 86.8 us), so the figures are the line's and the console's,
// not this machine's: the same on a loaded machine, and a table of 40 runs takes seconds.
#include "Dialect.h"
#include "DialectFormat.h"
#include "DumpRun.h"
#include "support/SimulatedBox.h"

#include <cstdio>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

// 115200 baud, 8N1: ten bits a character, so at most this many bytes a second where every
// byte cost one character and nothing else went over the line.
constexpr double LineLimitBytesPerSecond = 115200.0 / 10;

// The most a layout can carry: its characters for one read of a stretch of varied bytes, as
// the console's manual shows it (echo and prompt included); the 400 console's reply is 1882
// for 512. The simulated box may print a little less (no padding of the ASCII column, a
// shorter line end): its share can then pass 100 %.
double layoutLimit(const QString& dialect, qint64 readSize) {
    if (dialect == QLatin1String("400"))
        return LineLimitBytesPerSecond * 512 / 1882;
    const console::DialectResult made = console::MakeDialect(dialect);
    QByteArray image(int(readSize), '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 7 + i / 256);
    const QByteArray reply =
        console::FormatDialectReply(*made.dialect, image, 0, quint64(readSize));
    return LineLimitBytesPerSecond * double(readSize) / double(reply.size());
}

class QuietView : public DumpView {
public:
    void passStarted(const Pass&) override {}
    void processEvents() override {}
};

struct Case {
    QString dialect;
    qint64 readSize = 512;
    int thinkMs = 0;
    bool verify = false;
};

struct Measured {
    bool completed = false;
    bool identical = false;
    double virtualMs = 0;
    double realMs = 0;
    QString checksumName;    // empty: a --verify run read every block twice
    bool askedAhead = false; // a request went out while the reply before it came
    QString problem;
};

// halvern-box's flags for the dialect's console.
QStringList boxFlags(const Case& c) {
    QStringList flags{"--line", "paced", "--think", QString::number(c.thinkMs)};
    if (c.dialect != QLatin1String("400"))
        flags << "--console" << c.dialect;
    return flags;
}

Measured measure(const Case& c, quint32 blocks, const QString& path) {
    SimulatedBox box(boxFlags(c));
    QuietView view;
    std::atomic<bool> stop{false};
    DumpOptions options;
    options.makeLogTxt = false;
    options.stallTimeoutMs = 60000;
    options.verify = c.verify;
    if (c.dialect != QLatin1String("400")) {
        console::DialectOptions dialectOptions;
        dialectOptions.byteOrder = console::ByteOrder::Little; // as halvern-box plays md.l
        options.dialect = console::MakeDialect(c.dialect, dialectOptions).dialect;
        options.readSize = c.readSize;
    }
    QFile::remove(path);
    const quint32 end = blocks * 512;
    QElapsedTimer clock;
    clock.start();
    const double started = box.nowMs();
    const DumpReport report = RunDumpOn(box, box, view, stop, path.toStdString(), 0, end, options);
    Measured m;
    m.virtualMs = box.nowMs() - started;
    m.realMs = double(clock.nsecsElapsed()) / 1e6;
    m.completed = report.outcome == DumpOutcome::Completed;
    m.checksumName = report.checksumName;
    m.askedAhead = report.console.askedAhead;
    QFile file(path);
    m.identical =
        m.completed && file.open(QIODevice::ReadOnly) && file.readAll() == box.memory(0, end);
    if (!m.completed)
        m.problem = report.reason.isEmpty()
                        ? QStringLiteral("the run ended (outcome %1) without a reason")
                              .arg(int(report.outcome))
                        : report.reason;
    else if (!m.identical)
        m.problem = QStringLiteral("the dump differs from the box's memory");
    return m;
}

QList<Case> everyCase() {
    QList<Case> cases;
    for (const QString& dialect : console::DialectNames())
        for (const qint64 readSize : {qint64(512), qint64(4096)}) {
            if (dialect == QLatin1String("400") && readSize != 512)
                continue; // the 400 console reads 512 bytes a request, always
            for (const int thinkMs : {0, 20})
                for (const bool verify : {false, true})
                    cases.append({dialect, readSize, thinkMs, verify});
        }
    return cases;
}

void printRow(const Case& c, const Measured& m, quint32 blocks) {
    const QString verify = !c.verify                  ? QStringLiteral("-")
                           : m.checksumName.isEmpty() ? QStringLiteral("read twice")
                                                      : m.checksumName;
    const QString head = QStringLiteral("%1 %2 %3 %4")
                             .arg(c.dialect, -8)
                             .arg(c.readSize, 6)
                             .arg(QStringLiteral("%1 ms").arg(c.thinkMs), 6)
                             .arg(verify, -12);
    if (!m.identical) {
        std::printf("%s  not measured: %s\n", qPrintable(head), qPrintable(m.problem));
        return;
    }
    const double bytesPerSecond = blocks * 512.0 / (m.virtualMs / 1000);
    std::printf("%s %9.0f %7.1f %% %8.1f %% %9.1f s %8.0f ms  %s\n", qPrintable(head),
                bytesPerSecond, 100 * bytesPerSecond / LineLimitBytesPerSecond,
                100 * bytesPerSecond / layoutLimit(c.dialect, c.readSize), m.virtualMs / 1000,
                m.realMs, m.askedAhead ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    quint32 blocks = 128;
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--blocks"));
    if (at >= 0 && at + 1 < arguments.size())
        blocks = qMax(8u, arguments[at + 1].toUInt());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("dump.bin"));
    std::printf("%u KiB from a simulated box on a 115200-baud line (at most %.0f bytes a "
                "second), virtual time\n\n",
                blocks / 2, LineLimitBytesPerSecond);
    std::printf("%-8s %6s %6s %-12s %9s %9s %10s %11s %11s  %s\n", "dialect", "read", "think",
                "verify", "bytes/s", "of line", "of layout", "line time", "real time",
                "asked ahead");
    for (const Case& c : everyCase())
        printRow(c, measure(c, blocks, path), blocks);
    return 0;
}
