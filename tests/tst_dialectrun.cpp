// Dumps of every console dialect through the one exchange, on the simulated box's virtual
// clock: the box plays each console as its manual shows it (echo, prompt, status lines,
// U-Boot's empty line) with the faults real consoles have, and every dump must be the box's
// memory byte for byte, or end saying why.

#include "DumpRun.h"
#include "RunEnding.h"
#include "support/BoxProcess.h"
#include "support/SimulatedBox.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

class QuietView : public DumpView {
public:
    void passStarted(const Pass&) override {}
    void processEvents() override {}
};

struct DialectRun {
    DumpReport report;
    QByteArray file;
    QList<QByteArray> sent;
    double ms = 0;
};

std::optional<console::Dialect> dialectNamed(const QString& name, console::ByteOrder order) {
    console::DialectOptions options;
    options.byteOrder = order;
    return console::MakeDialect(name, options).dialect;
}

DialectRun runOn(SimulatedBox& box, const QString& path, quint32 end, DumpOptions options,
                 std::atomic<bool>* stopRequest = nullptr) {
    QuietView view;
    std::atomic<bool> ownStop{false};
    options.makeLogTxt = false;
    if (options.stallTimeoutMs == 0)
        options.stallTimeoutMs = 6000;
    const double started = box.nowMs();
    DialectRun run;
    run.report = RunDumpOn(box, box, view, stopRequest ? *stopRequest : ownStop,
                           std::filesystem::path(path.toStdString()), 0, end, options);
    run.ms = box.nowMs() - started;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        run.file = file.readAll();
    run.sent = box.sent();
    return run;
}

QByteArray truthOf(const QStringList& flags, quint32 end) {
    return BoxProcess::bytesOf(BoxProcess::memoryOf(flags), 0, end);
}

// Every line the run sent, read as the console reads it: a read of the dialect or its
// checksum command, nothing else (no empty line either: U-Boot runs it as the last command).
QString notARead(const QList<QByteArray>& sent, const QString& dialect) {
    QByteArray all;
    for (const QByteArray& text : sent)
        all += text;
    const QStringList allowed = dialect == QLatin1String("md.b")   ? QStringList{"md.b ", "crc32 "}
                                : dialect == QLatin1String("md.l") ? QStringList{"md.l ", "crc32 "}
                                : dialect == QLatin1String("dm")   ? QStringList{"dm "}
                                : dialect == QLatin1String("dump")
                                    ? QStringList{"dump -b ", "cksum -b "}
                                    : QStringList{"hexdump -v -C ", "dd if="};
    for (const QByteArray& line : all.split('\r')) {
        if (line.isEmpty())
            continue; // what follows the last CR
        const QString text = QString::fromLatin1(line);
        const bool read = std::any_of(allowed.begin(), allowed.end(),
                                      [&](const QString& verb) { return text.startsWith(verb); });
        if (!read)
            return text;
    }
    return {};
}

// A line that changes one hex digit of a reply within its layout, once: 0xFF read as 0xFE,
// both shown as '.' in an ASCII column, so no check of the layout can see it.
class DigitChangingBox : public SimulatedBox {
public:
    using SimulatedBox::SimulatedBox;
    bool changed() const { return m_changed; }

protected:
    QByteArray delivered(const QByteArray& text) override {
        QByteArray kept = SimulatedBox::delivered(text);
        for (const char* from : {" ffffffff ", " ff ", " FF "}) {
            const qsizetype at = kept.indexOf(from);
            if (m_changed || at < 0)
                continue;
            const qsizetype digit = at + qsizetype(qstrlen(from)) - 2;
            kept[digit] = kept[digit] == 'F' ? 'E' : 'e';
            m_changed = true;
        }
        return kept;
    }

private:
    bool m_changed = false;
};

// A line that spoils one line of the first reply it carries that holds `address`: a character
// no layout has, where its first byte starts.
class LineSpoilingBox : public SimulatedBox {
public:
    LineSpoilingBox(const QStringList& flags, const QByteArray& lineStart)
        : SimulatedBox(flags), m_lineStart(lineStart) {}
    bool spoilt() const { return m_spoilt; }

protected:
    QByteArray delivered(const QByteArray& text) override {
        QByteArray kept = SimulatedBox::delivered(text);
        const qsizetype at = kept.indexOf(m_lineStart);
        if (!m_spoilt && at >= 0) {
            kept[at + m_lineStart.size() + 1] = 'g';
            m_spoilt = true;
        }
        return kept;
    }

private:
    QByteArray m_lineStart;
    bool m_spoilt = false;
};

} // namespace

class TestDialectRun : public QObject {
    Q_OBJECT

private slots:
    void everyConsoleUnderItsFaults_data();
    void everyConsoleUnderItsFaults();
    void verifyByTheConsolesChecksum_data();
    void verifyByTheConsolesChecksum();
    void aSpoiltLineCostsOnlyItsBlocks();
    void anEchoAloneIsNoAnswer();
    void aDigitChangedWithinTheLayout_data();
    void aDigitChangedWithinTheLayout();
    void stoppedAndResumed_data();
    void stoppedAndResumed();
    void aFileThatDiffersIsNotResumed_data() { stoppedAndResumed_data(); }
    void aFileThatDiffersIsNotResumed();
    void wordsInEitherByteOrder_data();
    void wordsInEitherByteOrder();
    void anUnknownByteOrderIsNeverGuessed();
    void theDefaultConsoleIsUnchanged();
    void anotherConsoleIsNamed_data();
    void anotherConsoleIsNamed();

private:
    QTemporaryDir m_dir;
};

void TestDialectRun::everyConsoleUnderItsFaults_data() {
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<int>("readSize");
    const QList<std::pair<const char*, QStringList>> faults = {
        {"clean", {}},
        {"no echo", {"--no-echo"}},
        {"thinks 20 ms", {"--think", "20"}},
        {"answers one request twice", {"--answer-twice-at", "3"}},
        {"sends a reply twice", {"--twice-at", "2"}},
        {"a late answer", {"--late-at", "3", "--late-ms", "1400"}},
        {"pauses inside replies", {"--pause-after", "700", "--pause-ms", "300"}},
        {"noise", {"--noise-rate", "0.0005"}},
        {"drops characters", {"--drop-rate", "0.0003"}},
        {"chatters", {"--chatter-ms", "40"}},
        {"deaf while sending", {"--deaf-while-sending"}},
        {"console lines", {"--console-rate", "0.3"}},
        {"slow starts", {"--slow-rate", "0.2", "--slow-ms", "100-900"}},
        {"stray line ends", {"--stray-lf-rate", "0.1"}},
        {"usb bursts", {"--line", "usb"}},
    };
    for (const char* dialect : {"md.b", "md.l", "dm", "dump", "hexdump"}) {
        for (const auto& [name, flags] : faults) {
            for (int readSize : {512, 4096}) {
                const QByteArray tag =
                    QByteArray(dialect) + ", " + name + ", " + QByteArray::number(readSize);
                QTest::newRow(tag.constData()) << QString::fromLatin1(dialect) << flags << readSize;
            }
        }
    }
}

// The dump is the box's memory whatever the console does; a run that cannot finish says why
// and keeps only right blocks.
void TestDialectRun::everyConsoleUnderItsFaults() {
    QFETCH(QString, dialect);
    QFETCH(QStringList, faults);
    QFETCH(int, readSize);
    const QStringList flags = QStringList{"--console", dialect} + faults;
    SimulatedBox box(flags);
    constexpr quint32 End = 0x8000;
    DumpOptions options;
    options.dialect = dialectNamed(dialect, console::ByteOrder::Little);
    QVERIFY(options.dialect);
    options.readSize = readSize;
    const QString path = m_dir.filePath(QStringLiteral("dialect.bin"));
    const DialectRun run = runOn(box, path, End, options);
    const QByteArray truth = truthOf(flags, End);
    QVERIFY2(truth.startsWith(run.file), "the file holds a byte the box does not");
    QVERIFY2(run.report.outcome == DumpOutcome::Completed,
             qPrintable(run.report.reason + run.report.lineReport));
    QCOMPARE(run.file.size(), qsizetype(End));
    QCOMPARE(run.report.sha256, QCryptographicHash::hash(run.file, QCryptographicHash::Sha256));
    QCOMPARE(run.report.console.dialect, dialect);
    QCOMPARE(run.report.console.bytesPerRequest, readSize);
    const QString stray = notARead(run.sent, dialect);
    QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("sent: ") + stray));
    if (faults.isEmpty()) {
        // A clean console is asked once for each stretch, no more.
        int reads = 0;
        for (const SimulatedBox::Logged& logged : box.requests())
            reads += logged.length > 0;
        QCOMPARE(reads, int(End / readSize));
    }
}

void TestDialectRun::verifyByTheConsolesChecksum_data() {
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("checksum");
    for (const auto& [dialect, checksum] :
         QList<std::pair<const char*, const char*>>{{"md.b", "CRC-32"},
                                                    {"md.l", "CRC-32"},
                                                    {"dump", "POSIX cksum"},
                                                    {"hexdump", "POSIX cksum"},
                                                    {"dm", ""}}) {
        QTest::newRow(QByteArray(dialect).append(", clean").constData())
            << QString::fromLatin1(dialect) << QStringList{} << QString::fromLatin1(checksum);
        // A digit changed on the line passes every layout check where its byte is not
        // printable; only the checksum (or a second read) finds it.
        QTest::newRow(QByteArray(dialect).append(", noise").constData())
            << QString::fromLatin1(dialect) << QStringList{"--noise-rate", "0.0002"}
            << QString::fromLatin1(checksum);
        // At the line's real speed a 4 KiB reply takes seconds to come.
        QTest::newRow(QByteArray(dialect).append(", paced").constData())
            << QString::fromLatin1(dialect)
            << QStringList{"--line", "paced", "--think", "60", "--echo"}
            << QString::fromLatin1(checksum);
    }
}

// --verify asks the console's own checksum of every stretch where it has one, and the summary
// names it; a console without one is read twice.
void TestDialectRun::verifyByTheConsolesChecksum() {
    QFETCH(QString, dialect);
    QFETCH(QStringList, faults);
    QFETCH(QString, checksum);
    const QStringList flags = QStringList{"--console", dialect} + faults;
    SimulatedBox box(flags);
    constexpr quint32 End = 0x10000;
    DumpOptions options;
    options.dialect = dialectNamed(dialect, console::ByteOrder::Little);
    options.verify = true;
    const DialectRun run = runOn(box, m_dir.filePath(QStringLiteral("verify.bin")), End, options);
    QVERIFY2(run.report.outcome == DumpOutcome::Completed, qPrintable(run.report.reason));
    QVERIFY2(run.file == truthOf(flags, End), "the verified dump differs from the box");
    QCOMPARE(run.report.checksumName, checksum);
    const QString stray = notARead(run.sent, dialect);
    QVERIFY2(stray.isEmpty(), qPrintable(QStringLiteral("sent: ") + stray));
    if (!checksum.isEmpty() && faults.isEmpty())
        QCOMPARE(run.report.checksumMismatches, 0);
}

// A 4 KiB reply with one line spoilt still gives the blocks before it: the next request asks
// from the spoilt block on, not from the start of the reply again.
void TestDialectRun::aSpoiltLineCostsOnlyItsBlocks() {
    const QStringList flags = {"--console", "md.b", "--no-echo"};
    LineSpoilingBox box(flags, "00000c00:"); // the seventh block's first line
    DumpOptions options;
    options.dialect = dialectNamed(QStringLiteral("md.b"), console::ByteOrder::Little);
    const DialectRun run =
        runOn(box, m_dir.filePath(QStringLiteral("spoilt.bin")), 0x2000, options);
    QVERIFY(box.spoilt());
    QCOMPARE(run.report.outcome, DumpOutcome::Completed);
    QVERIFY(run.file == truthOf(flags, 0x2000));
    QList<quint32> asked;
    for (const SimulatedBox::Logged& logged : box.requests())
        if (logged.length > 0)
            asked << logged.address;
    QVERIFY2(asked.size() >= 2 && asked[0] == 0 && asked[1] == 0xC00,
             qPrintable(QString::number(asked.value(1), 16)));
}

// A console that echoes each request and never answers it: the run counts unanswered
// requests, not replies dropped for holding no memory.
void TestDialectRun::anEchoAloneIsNoAnswer() {
    SimulatedBox box({"--console", "md.b", "--skip-first", "100"});
    DumpOptions options;
    options.dialect = dialectNamed(QStringLiteral("md.b"), console::ByteOrder::Little);
    const DialectRun run = runOn(box, m_dir.filePath(QStringLiteral("echo.bin")), 0x1000, options);
    QCOMPARE(run.report.outcome, DumpOutcome::TimedOut);
    QVERIFY2(run.report.lineReport.startsWith(QLatin1String("no reply to")),
             qPrintable(run.report.lineReport));
    QCOMPARE(run.report.spoiltReplies, 0);
}

void TestDialectRun::aDigitChangedWithinTheLayout_data() {
    QTest::addColumn<QString>("dialect");
    for (const char* dialect : {"md.b", "md.l", "dm", "dump", "hexdump"})
        QTest::newRow(dialect) << QString::fromLatin1(dialect);
}

// The one fault no layout shows: a plain dump keeps the changed byte, --verify finds it (by
// the console's checksum, or by reading twice where it has none) and reads it again.
void TestDialectRun::aDigitChangedWithinTheLayout() {
    QFETCH(QString, dialect);
    const QStringList flags = {"--console", dialect, "--memory", "erased-sequence"};
    constexpr quint32 End = 0x8000;
    const QByteArray truth = truthOf(flags, End);
    for (const bool verify : {false, true}) {
        DigitChangingBox box(flags);
        DumpOptions options;
        options.dialect = dialectNamed(dialect, console::ByteOrder::Little);
        options.verify = verify;
        const DialectRun run =
            runOn(box, m_dir.filePath(QStringLiteral("digit.bin")), End, options);
        QVERIFY(box.changed());
        QCOMPARE(run.report.outcome, DumpOutcome::Completed);
        if (!verify) {
            QVERIFY2(run.file != truth, "the changed digit did not reach the file: no fixture");
            continue;
        }
        QVERIFY2(run.file == truth, "--verify kept the changed byte");
        QVERIFY(run.report.checksumName.isEmpty() ? run.report.droppedReplies > 0
                                                  : run.report.checksumMismatches == 1);
    }
}

void TestDialectRun::stoppedAndResumed_data() {
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<bool>("verify");
    for (const char* dialect : {"md.b", "md.l", "dm", "dump", "hexdump"}) {
        QTest::newRow(dialect) << QString::fromLatin1(dialect) << false;
        QTest::newRow(QByteArray(dialect).append(", verify").constData())
            << QString::fromLatin1(dialect) << true;
    }
}

// A run stopped in the middle of a reply keeps only right blocks, and --resume finishes it
// after comparing what it kept with the box.
void TestDialectRun::stoppedAndResumed() {
    QFETCH(QString, dialect);
    QFETCH(bool, verify);
    const QStringList flags = {"--console", dialect, "--think", "5"};
    SimulatedBox box(flags);
    constexpr quint32 End = 0x10000;
    DumpOptions options;
    options.dialect = dialectNamed(dialect, console::ByteOrder::Little);
    options.verify = verify;
    const QString path = m_dir.filePath(QStringLiteral("resumed.bin"));
    QFile::remove(path);
    std::atomic<bool> stop{false};
    box.afterRequests(5, 30, [&] { stop = true; });
    const DialectRun first = runOn(box, path, End, options, &stop);
    QCOMPARE(first.report.outcome, DumpOutcome::Cancelled);
    const QByteArray truth = truthOf(flags, End);
    QVERIFY(first.file.size() < qsizetype(End));
    QVERIFY2(truth.startsWith(first.file), "the stopped run kept a wrong byte");
    box.openAgain();
    options.resume = true;
    const DialectRun second = runOn(box, path, End, options);
    QVERIFY2(second.report.outcome == DumpOutcome::Completed, qPrintable(second.report.reason));
    QCOMPARE(second.report.resumedBytes, first.file.size() / 512 * 512);
    QVERIFY2(second.file == truth, "the resumed dump differs from the box");
}

// A file to be resumed is compared with the box through the same dialect: one that differs in
// a block the comparison asks is left as it was.
void TestDialectRun::aFileThatDiffersIsNotResumed() {
    QFETCH(QString, dialect);
    QFETCH(bool, verify);
    const QStringList flags = {"--console", dialect};
    constexpr quint32 End = 0x8000;
    QByteArray old = truthOf(flags, 0x2000);
    old[0x1e00 + 7] = char(old[0x1e00 + 7] ^ 0x10); // the last block, most likely asked
    const QString path = m_dir.filePath(QStringLiteral("differs.bin"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(old);
    file.close();
    SimulatedBox box(flags);
    DumpOptions options;
    options.dialect = dialectNamed(dialect, console::ByteOrder::Little);
    options.verify = verify;
    options.resume = true;
    const DialectRun run = runOn(box, path, End, options);
    QCOMPARE(run.report.outcome, DumpOutcome::Refused);
    QVERIFY2(run.report.reason.contains(QLatin1String("does not match the box at 0x1E00")),
             qPrintable(run.report.reason));
    QVERIFY2(run.file == old, "the file was changed");
}

void TestDialectRun::wordsInEitherByteOrder_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("given");
    QTest::addColumn<bool>("completes");
    using BO = console::ByteOrder;
    QTest::newRow("little, given") << "little" << int(BO::Little) << true;
    QTest::newRow("big, given") << "big" << int(BO::Big) << true;
    // The box's memory has printable bytes: its ASCII column shows the order.
    QTest::newRow("little, learnt") << "little" << int(BO::Unknown) << true;
    QTest::newRow("big, learnt") << "big" << int(BO::Unknown) << true;
}

// md.l values are put in memory order as the target keeps them: given, or learnt from the
// ASCII column, never guessed.
void TestDialectRun::wordsInEitherByteOrder() {
    QFETCH(QString, target);
    QFETCH(int, given);
    QFETCH(bool, completes);
    const QStringList flags = {"--console", "md.l", "--byte-order", target};
    SimulatedBox box(flags);
    constexpr quint32 End = 0x4000;
    DumpOptions options;
    options.dialect = dialectNamed(QStringLiteral("md.l"), console::ByteOrder(given));
    const DialectRun run = runOn(box, m_dir.filePath(QStringLiteral("words.bin")), End, options);
    QCOMPARE(run.report.outcome == DumpOutcome::Completed, completes);
    QVERIFY2(run.file == truthOf(flags, End), "the words were put in the wrong order");
}

// Erased flash shows no printable byte: md.l's order cannot be learnt from it, and the run
// says so rather than guess; a given order dumps it.
void TestDialectRun::anUnknownByteOrderIsNeverGuessed() {
    const QStringList flags = {"--console", "md.l", "--memory", "erased-sequence"};
    for (const auto order : {console::ByteOrder::Unknown, console::ByteOrder::Little}) {
        SimulatedBox box(flags);
        DumpOptions options;
        options.dialect = dialectNamed(QStringLiteral("md.l"), order);
        const DialectRun run =
            runOn(box, m_dir.filePath(QStringLiteral("erased.bin")), 0x1000, options);
        if (order == console::ByteOrder::Little) {
            QCOMPARE(run.report.outcome, DumpOutcome::Completed);
            QVERIFY(run.file == truthOf(flags, 0x1000));
            continue;
        }
        QCOMPARE(run.report.outcome, DumpOutcome::Failed);
        QVERIFY2(run.report.reason.contains(QLatin1String("--byte-order")),
                 qPrintable(run.report.reason));
        QVERIFY2(truthOf(flags, 0x1000).startsWith(run.file), "a guessed order was written");
    }
}

// The 400 console, named or not, is asked as it always was.
void TestDialectRun::theDefaultConsoleIsUnchanged() {
    QList<QByteArray> sent[2];
    for (int named = 0; named < 2; ++named) {
        SimulatedBox box;
        DumpOptions options;
        if (named)
            options.dialect = console::MakeDialect(QStringLiteral("400")).dialect;
        const DialectRun run =
            runOn(box, m_dir.filePath(QStringLiteral("400.bin")), 0x4000, options);
        QCOMPARE(run.report.outcome, DumpOutcome::Completed);
        QCOMPARE(run.report.console.bytesPerRequest, 512);
        sent[named] = run.sent;
    }
    QCOMPARE(sent[1], sent[0]);
    QVERIFY(sent[0].first().startsWith("400 "));
}

void TestDialectRun::anotherConsoleIsNamed_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("console");
    QTest::addColumn<QString>("dialect");
    QTest::newRow("U-Boot") << "md.b"
                            << "U-Boot"
                            << "md.b";
    QTest::newRow("CFE") << "dm"
                         << "CFE"
                         << "dm";
    QTest::newRow("RedBoot") << "dump"
                             << "RedBoot"
                             << "dump";
    QTest::newRow("a shell") << "hexdump"
                             << "a Linux shell"
                             << "hexdump";
}

// The window and halvern-dump dump the 400 console by default: a box that answers its request
// as another console does is named, with the command that dumps it, in the words both print.
void TestDialectRun::anotherConsoleIsNamed() {
    QFETCH(QString, box);
    QFETCH(QString, console);
    QFETCH(QString, dialect);
    SimulatedBox simulated({"--console", box});
    const DialectRun run =
        runOn(simulated, m_dir.filePath(QStringLiteral("other.bin")), 0x1000, DumpOptions{});
    QCOMPARE(run.report.outcome, DumpOutcome::TimedOut);
    QCOMPARE(run.report.otherConsole.console, console);
    QCOMPARE(run.report.otherConsole.dialect, dialect);
    const QString words = RunEnding::Reason(run.report, QStringLiteral("other.bin"));
    QVERIFY2(words.contains(QStringLiteral("halvern-dump --console ") + dialect),
             qPrintable(words));
    QVERIFY2(words.contains(run.report.otherConsole.evidence), qPrintable(words));
    QVERIFY(run.file.isEmpty());
}

QTEST_GUILESS_MAIN(TestDialectRun)
#include "tst_dialectrun.moc"
