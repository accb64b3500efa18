#include "BoxCore.h"
#include "ConsoleGuess.h"
#include "Dialect.h"
#include "DumpCommandLine.h"
#include "Probe.h"
#include "Progress.h"
#include "RunEnding.h"
#include "support/BoxProcess.h"
#include "support/ChildExec.h"
#include "support/PtyPeer.h"
#include "support/SimulatedBox.h"
#include "support/TestFiles.h"
#include "TerminalView.h"

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

struct Result {
    int exitCode = -1;
    QByteArray out, err;
};

// halvern-dump with COM1 on the box; stderr is a pipe, not a terminal.
class Dumper {
public:
    Dumper(const BoxProcess& box, const QStringList& arguments, const QString& folder = {}) {
        if (!folder.isEmpty())
            process.setWorkingDirectory(folder);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (int n = 1; n <= 10; ++n)
            env.remove(QStringLiteral("HALVERN_COM%1").arg(n));
        env.insert(QStringLiteral("HALVERN_COM1"), box.device());
        process.setProcessEnvironment(env);
        const QStringList port =
            arguments.contains("--device") ? QStringList{} : QStringList{"--port", "COM1"};
        process.start(QStringLiteral(HALVERN_DUMP_PATH), port + arguments);
        process.waitForStarted();
    }
    Result finish(int msecs = 60000) {
        if (!process.waitForFinished(msecs))
            process.kill();
        process.waitForFinished();
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
                process.readAllStandardOutput(), process.readAllStandardError()};
    }
    QProcess process;
};

// A front end for runs of the engine on the virtual clock: it shows nothing and keeps the
// figures of the last pass, the one a run that gives up decides on.
class LastPassView : public DumpView {
public:
    void passStarted(const Pass& pass) override { last = pass; }
    void processEvents() override {}
    Pass last;
};

// A dump of halvern-box played on the virtual clock into `path`, through the engine the program
// runs: what halvern-dump would make of the same box, without the real waits.
DumpReport dumpOnTheVirtualClock(SimulatedBox& box, const QString& path, qint64 start, qint64 end,
                                 const DumpOptions& options = {}, LastPassView* seen = nullptr) {
    QFile::remove(path);
    LastPassView view;
    std::atomic<bool> stop{false};
    const DumpReport report = RunDumpOn(box, box, view, stop, pathOf(path), start, end, options);
    if (seen)
        *seen = view;
    return report;
}

// What halvern-dump prints after a completed run, as it prints it.
QString summaryOf(const DumpCommandLine::Arguments& args, const DumpReport& report) {
    char* text = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    if (!out)
        return QStringLiteral("<open_memstream failed>");
    const bool written = DumpCommandLine::PrintSummary(out, args, report);
    std::fclose(out);
    QString summary = QString::fromUtf8(text, qsizetype(size));
    std::free(text);
    return written ? summary : QStringLiteral("<not written>") + summary;
}

DumpCommandLine::Arguments writingTo(const QString& output, bool verify = false) {
    DumpCommandLine::Arguments args;
    args.output = output;
    args.verify = verify;
    return args;
}

QString what(const DumpReport& report) {
    return QStringLiteral("outcome %1: %2 %3")
        .arg(int(report.outcome))
        .arg(report.reason, RunEnding::Reason(report, QStringLiteral("the file")));
}

// The rows of tst_DumpCli::argumentErrors for the line a run needs and how it is named.
void addLineErrors() {
    // A run names its line: COM1 is the machine's own /dev/ttyS0, often its console.
    QTest::newRow("a dump without a line")
        << QStringList{"--end", "0x1000", "-o", "box.bin"}
        << "a run needs --port COMn or --device PATH; usage: halvern-dump (--port";
    QTest::newRow("a probe without a line") << QStringList{"--probe"} << "a run needs --port";
    QTest::newRow("auto without a line")
        << QStringList{"--console", "auto"} << "a run needs --port";
    QTest::newRow("a port as a bare number") << QStringList{"--port", "1"} << "--port 1:";
    QTest::newRow("a port named twice") << QStringList{"--port", "COMCOM1"} << "--port COMCOM1:";
    QTest::newRow("a port with a sign") << QStringList{"--port", "COM+1"} << "--port COM+1:";
    QTest::newRow("a port with a space") << QStringList{"--port", "COM 1"} << "--port COM 1:";
}

// ... for the values that say how the console is asked.
void addConsoleValueErrors() {
    QTest::newRow("an unknown console")
        << QStringList{"--port", "COM1", "--console", "mdb"}
        << "--console mdb: the consoles are 400, md.b, md.l, dm, dump, hexdump and auto";
    QTest::newRow("a console without its name")
        << QStringList{"--port", "COM1", "--console", "--probe"} << "--console needs a value";
    QTest::newRow("a read size of part of a block")
        << QStringList{"--port", "COM1", "--console", "md.b", "--read-size", "1000"}
        << "--read-size 1000: whole 512-byte blocks";
    QTest::newRow("a read size past every console's")
        << QStringList{"--port", "COM1", "--console", "dm", "--read-size", "8192"}
        << "--read-size 8192:";
    QTest::newRow("a read size past the 400 console's")
        << QStringList{"--port", "COM1", "--read-size", "1024"}
        << "--read-size 1024: the 400 console reads at most 512 bytes a request";
    QTest::newRow("a read size of nothing")
        << QStringList{"--port", "COM1", "--console", "dump", "--read-size", "0"}
        << "--read-size 0:";
    QTest::newRow("a byte order misspelt")
        << QStringList{"--port", "COM1", "--console", "md.l", "--byte-order", "middle"}
        << "--byte-order middle: the target's byte order is big or little";
    QTest::newRow("a byte order for a console of bytes")
        << QStringList{"--port", "COM1", "--console", "md.b", "--byte-order", "big"}
        << "--console md.b: --byte-order is for 32-bit values (md.l)";
    QTest::newRow("a file for a bootloader")
        << QStringList{"--port", "COM1", "--console", "dm", "--file", "/dev/mtd0"}
        << "--console dm: the dm console reads memory, not a file";
    QTest::newRow("a file that is an option to hexdump")
        << QStringList{"--port", "COM1", "--console", "hexdump", "--file", "-n1"}
        << "would be taken as an option";
}

// ... for a template of the user's: a read or nothing, the word that writes, erases or boots
// named.
void addTemplateErrors() {
    QTest::newRow("a template that writes memory")
        << QStringList{"--port", "COM1", "--read-command", "mw %a %n", "--layout", "md.b"}
        << "--read-command 'mw %a %n' --layout md.b: the command names \"mw\", which writes";
    QTest::newRow("a template that erases flash")
        << QStringList{"--port", "COM1", "--read-command", "nand erase %a %n", "--layout", "md.b"}
        << "the command names \"nand\"";
    QTest::newRow("a template that boots")
        << QStringList{"--port", "COM1", "--read-command", "bootm %a %n", "--layout", "md.b"}
        << "the command names \"bootm\", which starts code";
    QTest::newRow("a template that chains a reset")
        << QStringList{"--port", "COM1", "--read-command", "md.b %a %n; reset", "--layout", "md.b"}
        << "the command holds \";\"";
    QTest::newRow("a shell template that writes with dd")
        << QStringList{"--port",   "COM1", "--read-command", "dd if=%f of=/dev/mtd0 skip=%d",
                       "--layout", "od"}
        << "--read-command 'dd if=%f of=/dev/mtd0 skip=%d'";
    QTest::newRow("a template without the length")
        << QStringList{"--port", "COM1", "--read-command", "md.b %a", "--layout", "md.b"}
        << "must name the address (%a) and the length (%n)";
    QTest::newRow("a template without its layout")
        << QStringList{"--port", "COM1", "--read-command", "md.b %a %n"}
        << "--read-command and --layout go together";
    QTest::newRow("a layout without its template")
        << QStringList{"--port", "COM1", "--layout", "xxd"}
        << "--read-command and --layout go together";
    QTest::newRow("an unknown layout")
        << QStringList{"--port", "COM1", "--read-command", "md.b %a %n", "--layout", "hex"}
        << "no reply layout is called \"hex\"";
    QTest::newRow("a template and a console")
        << QStringList{"--port",         "COM1",       "--console", "md.b",
                       "--read-command", "md.b %a %n", "--layout",  "md.b"}
        << "--read-command and --console both say how the box is asked: give one";
}

// The rows of tst_DumpCli::consoleGuess for shells, and for answers that name no console.
template <typename Row> void addShellAndUnknownAnswers(const Row& row) {
    row("BusyBox ash", "400 600 200\r\nsh: 400: not found\r\n# ", "a Linux shell",
        "sh: 400: not found");
    row("a login shell", "-sh: 400: not found\r\nroot@OpenWrt:/# ", "a Linux shell",
        "-sh: 400: not found");
    row("dash", "sh: 1: 400: not found\n$ ", "a Linux shell", "sh: 1: 400: not found");
    row("bash", "-bash: 400: command not found\r\n", "a Linux shell",
        "-bash: 400: command not found");
    row("mksh on Android", "/system/bin/sh: 400: inaccessible or not found\r\n", "a Linux shell",
        "/system/bin/sh: 400: inaccessible or not found");
    row("zsh", "zsh: command not found: 400\r\n", "a Linux shell", "zsh: command not found: 400");
    row("BusyBox's banner", "BusyBox v1.31.1 (2020-03-11 15:14:12 UTC) built-in shell (ash)\r\n",
        "a Linux shell", "BusyBox v1.31.1 (2020-03-11 15:14:12 UTC) built-in shell (ash)");
    row("BusyBox's help",
        "help\r\nBuilt-in commands:\r\n------------------\r\n\t. : [ [[ "
        "alias bg break cd\r\n",
        "a Linux shell", "Built-in commands:");
    row("a shell's prompt alone", "400 600 200\r\nroot@box:~# ", "a Linux shell", "root@box:~# ",
        true);
    // The words win over a prompt that another console could print.
    row("a shell named by its words behind U-Boot's prompt", "sh: 400: not found\r\n=> ",
        "a Linux shell", "sh: 400: not found");
    // Nothing that names a console.
    row("nothing", "", "", "");
    row("only the echo", "400 600 200\r\n", "", "");
    row("NULs and noise", QByteArray("\0\0\xff\xfe\r\n", 6), "", "");
    row("the 400 console's reply",
        "400 00000600 0200\r\n400: 38 7C DF 8F 1F 27 C3 77 C9 CA 0F 2A DF 9D B6 88 :\r\n", "", "");
    row("a prompt inside the answer, not after it", "=> 400 600 200\r\nbusy\r\n", "", "");
    row("another command not found", "sh: hexdump: not found\r\n", "", "");
    row("an unknown console's error", "?\r\nmon> ", "", "");
}

// A console of words only: it answers each line it is sent by the line's first word, after
// its echo, with a prompt after it; a word it has no answer for gets `unknown`. For consoles
// whose answer to the 400 read names nothing, so that the questions after it must.
class WordConsole : public ScriptedLine {
public:
    WordConsole(QMap<QByteArray, QByteArray> answers, QByteArray unknown, QByteArray prompt)
        : m_answers(std::move(answers)), m_unknown(std::move(unknown)),
          m_prompt(std::move(prompt)) {}

protected:
    void received(const QByteArray& text) override {
        for (const QByteArray& line : text.split('\r')) {
            const QByteArray request = line.trimmed();
            if (request.isEmpty())
                continue;
            const QByteArray word = request.split(' ').value(0);
            const QByteArray answer = m_answers.value(word, m_unknown);
            carry(nowMs() + 2, request + "\r\n" + answer + m_prompt);
        }
    }

private:
    QMap<QByteArray, QByteArray> m_answers;
    QByteArray m_unknown, m_prompt;
};

} // namespace

Q_DECLARE_METATYPE(DumpOutcome)

class tst_DumpCli : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString file(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }

private slots:
    void argumentErrors_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("named");
        QTest::newRow("start not a block") << QStringList{"--start", "0x1FF"} << "--start";
        QTest::newRow("end a block past 32 bits") << QStringList{"--end", "0x100000200"} << "--end";
        QTest::newRow("not hexadecimal") << QStringList{"--start", "zz"} << "--start";
        QTest::newRow("negative") << QStringList{"--start", "-200"} << "--start";
        QTest::newRow("empty range")
            << QStringList{"--start", "0x200", "--end", "0x200"} << "--end";
        QTest::newRow("port out of range") << QStringList{"--port", "COM11"} << "--port";
        QTest::newRow("missing file name") << QStringList{"-o"} << "-o";
        QTest::newRow("unknown") << QStringList{"--fast"} << "--fast";
        QTest::newRow("stall timeout")
            << QStringList{"--stall-timeout", "soon"} << "--stall-timeout";
        // Numbers past what the program holds must not wrap into other numbers.
        QTest::newRow("stall timeout that wraps to 0.7 s")
            << QStringList{"--stall-timeout", "4294968"} << "--stall-timeout";
        QTest::newRow("stall timeout that wraps negative")
            << QStringList{"--stall-timeout", "2147484"} << "--stall-timeout";
        QTest::newRow("stall timeout past 64 bits")
            << QStringList{"--stall-timeout", "99999999999999999999"} << "--stall-timeout";
        QTest::newRow("address past 32 bits") << QStringList{"--end", "0x100001000"} << "--end";
        QTest::newRow("port that wraps") << QStringList{"--port", "COM4294967297"} << "--port";
        // Without arguments nothing is sent: COM1 may be the machine's own console.
        QTest::newRow("no arguments") << QStringList{} << "usage: halvern-dump (--port";
        QTest::newRow("port and device")
            << QStringList{"--port", "COM1", "--device", "/dev/null"} << "--port and --device";
        // The next option is not taken for the value, nor the word after it for an argument.
        QTest::newRow("value missing before an option")
            << QStringList{"--end", "-o", "x.bin"} << "--end needs a value";
        QTest::newRow("value missing at the end")
            << QStringList{"--port", "COM1", "--start"} << "--start needs a value";
        QTest::newRow("file name missing before an option")
            << QStringList{"--port", "COM1", "-o", "--verify"} << "-o needs a value";
        addLineErrors();
        addConsoleValueErrors();
        addTemplateErrors();
    }
    void argumentErrors() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, named);
        const DumpCommandLine::Parsed parsed = DumpCommandLine::Parse(arguments);
        QVERIFY(!parsed.arguments);
        QVERIFY2(parsed.error.contains(named) && !parsed.error.contains('\n'),
                 qPrintable(parsed.error));

        // COM1 is a port of our own that records what it is sent.
        PtyPeer com1;
        QVERIFY(com1.isValid());
        QTemporaryDir folder;
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVERN_COM1"), com1.slavePath());
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder.path());
        process.start(QStringLiteral(HALVERN_DUMP_PATH), arguments);
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), DumpCommandLine::ExitUsage);
        const QByteArray err = process.readAllStandardError();
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.contains(named.toUtf8()), err.constData());
        QCOMPARE(com1.receive(100), QByteArray());
        QCOMPARE(QDir(folder.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
    }

    // The whole 32-bit address space, in blocks, with the names the window would give.
    void addressRanges_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("output");
        QTest::newRow("boot flash of a MIPS box") << "0xBFC00000"
                                                  << "0xBFC00400"
                                                  << "0xBFC00000-0xBFC00400.bin";
        QTest::newRow("the last block") << "FFFFFE00"
                                        << "0x100000000"
                                        << "0xFFFFFE00-0x100000000.bin";
        QTest::newRow("all of it") << "0"
                                   << "0x100000000"
                                   << "0x0-0x100000000.bin";
    }
    void addressRanges() {
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QString, output);
        const auto parsed =
            DumpCommandLine::Parse({"--port", "COM2", "--start", start, "--end", end});
        QVERIFY2(parsed.arguments, qPrintable(parsed.error));
        QCOMPARE(parsed.arguments->start, start.toLongLong(nullptr, 16));
        QCOMPARE(parsed.arguments->end, end.toLongLong(nullptr, 16));
        QVERIFY(parsed.arguments->end > 0x7FFFFFFF);
        QCOMPARE(parsed.arguments->output, output);
    }

    void defaults() {
        const auto parsed = DumpCommandLine::Parse(
            {"--device", "/dev/ttyUSB0", "--start", "A00000", "--end", "0xb00000"});
        QVERIFY(parsed.arguments);
        QCOMPARE(parsed.arguments->start, qint64(0xA00000));
        QCOMPARE(parsed.arguments->output, QStringLiteral("0xA00000-0xB00000.bin"));
        const auto portOnly = DumpCommandLine::Parse({"--port", "COM1"});
        QVERIFY(portOnly.arguments);
        QCOMPARE(portOnly.arguments->output, QStringLiteral("0x0-0x100000.bin"));
    }

    // What the arguments hand the engine: the dialect, and the request it sends for 4 KiB at
    // 0x1000 (or the 400 console's block, byte for byte as the window asks: no dialect).
    void consoleArguments_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("console");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<qint64>("readSize");
        QTest::newRow("the default") << QStringList{} << "400" << QByteArray() << qint64(0);
        QTest::newRow("400 named") << QStringList{"--console", "400", "--read-size", "512"} << "400"
                                   << QByteArray() << qint64(512);
        QTest::newRow("md.b") << QStringList{"--console", "md.b"} << "md.b"
                              << QByteArray("md.b 1000 1000\r") << qint64(0);
        QTest::newRow("md.l, big-endian") << QStringList{"--console", "md.l", "--byte-order", "big"}
                                          << "md.l" << QByteArray("md.l 1000 400\r") << qint64(0);
        QTest::newRow("dm, 1 KiB a request")
            << QStringList{"--console", "dm", "--read-size", "1024"} << "dm"
            << QByteArray("dm 1000 4096\r") << qint64(1024);
        QTest::newRow("dump") << QStringList{"--console", "dump"} << "dump"
                              << QByteArray("dump -b 0x1000 -l 0x1000\r") << qint64(0);
        QTest::newRow("hexdump of the default file")
            << QStringList{"--console", "hexdump"} << "hexdump"
            << QByteArray("hexdump -v -C -s 4096 -n 4096 /dev/mtdblock0\r") << qint64(0);
        QTest::newRow("hexdump of another file")
            << QStringList{"--console", "hexdump", "--file", "/dev/mtdblock3"} << "hexdump"
            << QByteArray("hexdump -v -C -s 4096 -n 4096 /dev/mtdblock3\r") << qint64(0);
        QTest::newRow("a template in xxd's lines")
            << QStringList{"--read-command", "xxd -s %d -l %l %f", "--layout", "xxd",
                           "--file",         "/dev/mtd2"}
            << "template" << QByteArray("xxd -s 4096 -l 4096 /dev/mtd2\r") << qint64(0);
        QTest::newRow("a template of U-Boot's md.w")
            << QStringList{"--read-command", "md.w %a %N", "--layout", "md.b"} << "template"
            << QByteArray("md.w 1000 0x1000\r") << qint64(0);
        QTest::newRow("auto: the probe tells it")
            << QStringList{"--console", "auto", "--file", "/dev/mtdblock1"} << "auto"
            << QByteArray() << qint64(0);
    }
    void consoleArguments() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, console);
        QFETCH(QByteArray, request);
        QFETCH(qint64, readSize);
        const auto parsed = DumpCommandLine::Parse(QStringList{"--port", "com3"} + arguments, {});
        QVERIFY2(parsed.arguments, qPrintable(parsed.error));
        const DumpCommandLine::Arguments& args = *parsed.arguments;
        QCOMPARE(args.port, 3);
        QCOMPARE(args.console, console);
        QCOMPARE(args.readSize, readSize);
        QCOMPARE(args.dialect.has_value(), !request.isEmpty());
        if (args.dialect)
            QCOMPARE(console::RequestText(*args.dialect, 0x1000, 4096), request);
        if (arguments.contains("big"))
            QCOMPARE(args.dialect->byteOrder, console::ByteOrder::Big);
    }

    // --help fits the system it runs on, and lists every console with the commands it is sent
    // and how to describe another.
    void helpFitsThePlatform_data() {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QStringList>("neverSays");
        QTest::newRow("Linux") << int(DumpCommandLine::HelpPlatform::Unix)
                               << QStringList{"--device /dev/ttyUSB0",
                                              "143 by SIGTERM, 129 by SIGHUP"}
                               << QStringList{"\\\\.\\", "Ctrl-Break", "console window"};
        QTest::newRow("Windows") << int(DumpCommandLine::HelpPlatform::Windows)
                                 << QStringList{"--device \\\\.\\COM12", "143 by Ctrl-Break",
                                                "129 when the console window is closed"}
                                 << QStringList{"SIGTERM", "SIGHUP", "/dev/tty"};
    }
    void helpFitsThePlatform() {
        QFETCH(int, platform);
        QFETCH(QStringList, says);
        QFETCH(QStringList, neverSays);
        const QString help = DumpCommandLine::HelpText(DumpCommandLine::HelpPlatform(platform));
        for (const QString& phrase :
             says + QStringList{"400 A 200", "md.b A N; --verify: crc32 A N",
                                "md.l A N/4 (32-bit values); --verify: crc32 A N", "CFE: dm A N",
                                "RedBoot: dump -b 0xA -l 0xN; --verify: cksum -b 0xA -l 0xN",
                                "hexdump -v -C -s A -n N FILE",
                                "dd if=FILE bs=B skip=A/B count=N/B 2>/dev/null | cksum",
                                "then version, help and ?", "never an empty line",
                                "--read-command 'TEMPLATE' --layout NAME", "%a is the address",
                                "a run needs\n                       --port or --device"})
            QVERIFY2(help.contains(phrase), qPrintable(phrase));
        for (const QString& phrase : neverSays)
            QVERIFY2(!help.contains(phrase), qPrintable(phrase));
        // Each line fits a terminal of 90 columns.
        for (const QString& line : help.split('\n'))
            QVERIFY2(line.size() <= 90, qPrintable(line));
        // The program shows the text of the system it was built for.
        QProcess program;
        program.start(QStringLiteral(HALVERN_DUMP_PATH), {"--help"});
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(QString::fromUtf8(program.readAllStandardOutput()),
                 DumpCommandLine::HelpText(DumpCommandLine::ThisPlatform));
    }

    // The answers each console gives to a 400 read, version, help and ? as their manuals show
    // them, with the variants of other versions and builds; and answers that name no console.
    void consoleGuess_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("console"); // empty: none is told
        QTest::addColumn<QString>("evidence");
        QTest::addColumn<bool>("byPromptOnly");
        const auto row = [](const char* name, const QByteArray& answer, const char* console,
                            const char* evidence, bool byPrompt = false) {
            QTest::newRow(name) << answer << QString::fromLatin1(console)
                                << QString::fromLatin1(evidence) << byPrompt;
        };
        row("U-Boot's unknown command", "400 600 200\r\nUnknown command '400' - try 'help'\r\n=> ",
            "U-Boot", "Unknown command '400' - try 'help'");
        row("an older U-Boot's unknown command",
            "400 600 200\r\nUnknown command '400' - try 'help' without arguments for list of all "
            "known commands\r\n\r\nU-Boot> ",
            "U-Boot",
            "Unknown command '400' - try 'help' without arguments for list of all known "
            "commands");
        row("U-Boot's version",
            "version\r\n\r\nU-Boot 2013.04 (May 11 2013 - 18:08:59)\r\narm-none-linux-gnueabi-gcc "
            "4.7.2\r\nMarvell>> ",
            "U-Boot", "U-Boot 2013.04 (May 11 2013 - 18:08:59)");
        row("an old U-Boot's version",
            "version\n\nU-Boot 1.1.4 (Oct  9 2008 - 15:20:37)\n\nar7240> ", "U-Boot",
            "U-Boot 1.1.4 (Oct  9 2008 - 15:20:37)");
        row("U-Boot's help",
            "help\r\nbootm     - boot application image from memory\r\nmd        "
            "- memory display\r\n=> ",
            "U-Boot", "md        - memory display");
        row("U-Boot's ?",
            "?\r\n?       - alias for 'help'\r\nbase    - print or set address "
            "offset\r\n# ",
            "U-Boot", "?       - alias for 'help'");
        row("U-Boot's prompt alone", "400 600 200\r\n=> ", "U-Boot", "=> ", true);
        row("U-Boot's hash prompt is no shell's", "\r\nU-Boot# ", "U-Boot", "U-Boot# ", true);
        row("CFE's invalid command",
            "400 600 200\r\nInvalid command: \"400\"\r\nAvailable commands: dm, help, "
            "version\r\n*** command status = -1\r\nCFE> ",
            "CFE", "*** command status = -1");
        row("CFE's invalid command, no status line",
            "Invalid command: \"400\"\nAvailable commands: boot, dm, flash, help\n\nCFE> ", "CFE",
            "Invalid command: \"400\"");
        row("CFE's version",
            "CFE version 1.0.37 for BCM947XX (32bit,SP,LE)\r\nBuild Date: Fri Sep 23 17:46:42 CST "
            "2005\r\n",
            "CFE", "CFE version 1.0.37 for BCM947XX (32bit,SP,LE)");
        row("CFE's prompt alone", "\r\nCFE> ", "CFE", "CFE> ", true);
        row("RedBoot's illegal command",
            "400 600 200\r\n** Error: Illegal command: \"400\"\r\nRedBoot> ", "RedBoot",
            "** Error: Illegal command: \"400\"");
        row("RedBoot's version of 2001",
            "version\r\n\r\nRedBoot(tm) debug environment - built 09:12:03, Feb 12 2001\r\n"
            "Platform: XYZ (PowerPC 860)\r\n",
            "RedBoot", "RedBoot(tm) debug environment - built 09:12:03, Feb 12 2001");
        row("RedBoot's version", "RedBoot(tm) bootstrap and debug environment [ROM]\r\n", "RedBoot",
            "RedBoot(tm) bootstrap and debug environment [ROM]");
        row("RedBoot's help",
            "Display (hex dump) a range of memory\r\n   dump -b <location> "
            "[-l <length>] [-s] [-1|2|4]\r\n",
            "RedBoot", "Display (hex dump) a range of memory");
        row("RedBoot's prompt alone", "\r\nRedBoot> ", "RedBoot", "RedBoot> ", true);
        addShellAndUnknownAnswers(row);
    }
    void consoleGuess() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, console);
        QFETCH(QString, evidence);
        QFETCH(bool, byPromptOnly);
        const std::optional<console::ConsoleGuess> guess = console::GuessConsole(answer);
        QCOMPARE(guess ? guess->console : QString(), console);
        if (!guess)
            return;
        const QMap<QString, QString> dialects{
            {"U-Boot", "md.b"}, {"CFE", "dm"}, {"RedBoot", "dump"}, {"a Linux shell", "hexdump"}};
        QCOMPARE(guess->dialect, dialects.value(console));
        QCOMPARE(guess->evidence, evidence);
        QCOMPARE(guess->byPromptOnly, byPromptOnly);
    }

    // The probe tells each console halvern-box plays from its answer to the 400 read, with an
    // echo or without, and sends nothing else to tell it; the 400 console asks nothing more.
    void tellsEachConsole_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("dialect"); // empty: the 400 console
        QTest::newRow("400") << QStringList{} << QString();
        QTest::newRow("400 that echoes") << QStringList{"--echo"} << QString();
        // A shell's prompt after a whole reply is the 400 console's own.
        QTest::newRow("400 with a prompt like a shell's")
            << QStringList{"--prompt", "\\r\\nroot# ", "--prompt-ms", "0"} << QString();
        for (const char* console : {"md.b", "md.l", "dm", "dump", "hexdump"}) {
            const QString told = QString::fromLatin1(console) == "md.l" ? "md.b" : console;
            QTest::addRow("%s", console) << QStringList{"--console", console} << told;
            QTest::addRow("%s without an echo", console)
                << QStringList{"--console", console, "--no-echo"} << told;
            QTest::addRow("%s that thinks 300 ms", console)
                << QStringList{"--console", console, "--think", "300"} << told;
        }
    }
    void tellsEachConsole() {
        QFETCH(QStringList, flags);
        QFETCH(QString, dialect);
        SimulatedBox box(flags);
        const std::atomic<bool> stop{false};
        const Probe::Told told = Probe::TellConsole(box, box, stop, 0x600);
        QVERIFY2(!told.todays.stopped, qPrintable(told.todays.report));
        QCOMPARE(told.told ? told.told->dialect : QString(), dialect);
        QCOMPARE(told.todays.accepted, dialect.isEmpty());
        // Only the 400 read was sent, once where another console answered it.
        const QList<QByteArray> sent = box.sent();
        QVERIFY(!sent.isEmpty());
        for (const QByteArray& text : sent)
            QCOMPARE(text, QByteArray("400 600 200\r\n"));
        if (!dialect.isEmpty())
            QCOMPARE(sent.size(), 1);
        QVERIFY2(told.todays.report.startsWith("Sent: 400 600 200\\r\\n\n"),
                 qPrintable(told.todays.report));
        if (dialect.isEmpty())
            return;
        // Then the block, asked of the console told in its dialect, as its dump asks it: kept,
        // and nothing sent but its read request.
        Probe::AskOptions options;
        options.dialect = console::MakeDialect(dialect).dialect;
        QVERIFY(options.dialect);
        const Probe::Finding block = Probe::AskForOneBlock(box, box, stop, 0x600, options);
        QVERIFY2(block.accepted, qPrintable(block.report));
        const QByteArray request = console::RequestText(*options.dialect, 0x600, 512);
        QVERIFY2(block.report.startsWith("Sent: " + Probe::Escaped(request) + "\n"),
                 qPrintable(block.report));
        const QList<QByteArray> asked = box.sent().mid(1);
        QVERIFY(!asked.isEmpty());
        for (const QByteArray& text : asked)
            QCOMPARE(text, request);
    }

    // Where the answer to the 400 read names no console, the questions do, one at a time, each
    // ended by CR alone; never an empty line, never a question more than it takes.
    void questionsTellTheConsole_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<QByteArray>("help");
        QTest::addColumn<QByteArray>("question");
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<int>("questions");
        QTest::newRow("told by version")
            << QByteArray("\r\nU-Boot 2009.08 (Oct 10 2011 - 10:00:00)\r\n") << QByteArray()
            << QByteArray() << "md.b" << 1;
        QTest::newRow("told by help")
            << QByteArray() << QByteArray("Display (hex dump) a range of memory\r\n")
            << QByteArray() << "dump" << 2;
        QTest::newRow("told by ?") << QByteArray() << QByteArray()
                                   << QByteArray("?       - alias for 'help'\r\n") << "md.b" << 3;
        QTest::newRow("told by nothing")
            << QByteArray() << QByteArray() << QByteArray() << QString() << 3;
    }
    void questionsTellTheConsole() {
        QFETCH(QByteArray, version);
        QFETCH(QByteArray, help);
        QFETCH(QByteArray, question);
        QFETCH(QString, dialect);
        QFETCH(int, questions);
        QMap<QByteArray, QByteArray> answers;
        for (const auto& [word, answer] :
             {std::pair{"version", version}, std::pair{"help", help}, std::pair{"?", question}})
            if (!answer.isEmpty())
                answers.insert(word, answer);
        WordConsole box(answers, "what?\r\n", "mon> ");
        const std::atomic<bool> stop{false};
        const Probe::Told told = Probe::TellConsole(box, box, stop, 0);
        QCOMPARE(told.told ? told.told->dialect : QString(), dialect);
        QList<QByteArray> sent = box.sent();
        sent.removeAll(QByteArray("400 0 200\r\n")); // the read, as a dump asks it
        const QByteArrayList asked = console::HarmlessQuestions().mid(0, questions);
        QByteArrayList expected;
        for (const QByteArray& q : asked)
            expected << q + '\r';
        QCOMPARE(sent, expected);
        for (const QByteArray& q : asked)
            QVERIFY2(told.todays.report.contains("Sent: " + Probe::Escaped(q + '\r') + "\n"),
                     qPrintable(told.todays.report));
        QVERIFY2(box.nowMs() < 20000, qPrintable(QString::number(box.nowMs())));
    }

    // Each console halvern-box plays, through the program: --probe names it, prints the command
    // line that dumps it, and says yes exactly when that command line gives the box's bytes;
    // the dump says how --verify proved them.
    void everyConsoleProbedAndDumped_data() {
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<QStringList>("probeFlags"); // what the user tells the probe
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("dialect");
        QTest::addColumn<QString>("verified");
        const QString crc = "Every stretch matched the box's own CRC-32; 0 stretches were read "
                            "again after a mismatch.";
        QTest::newRow("U-Boot, md.b")
            << QStringList{"--console", "md.b"} << QStringList{} << "U-Boot"
            << "md.b" << crc;
        QTest::newRow("U-Boot, md.l of a little-endian target")
            << QStringList{"--console", "md.l"} << QStringList{"--byte-order", "little"} << "U-Boot"
            << "md.l" << crc;
        QTest::newRow("U-Boot, md.l of a big-endian target")
            << QStringList{"--console", "md.l", "--byte-order", "big"}
            << QStringList{"--byte-order", "big"} << "U-Boot"
            << "md.l" << crc;
        QTest::newRow("U-Boot without an echo, 512 bytes a request")
            << QStringList{"--console", "md.b", "--no-echo"} << QStringList{"--read-size", "512"}
            << "U-Boot"
            << "md.b" << crc;
        QTest::newRow("CFE") << QStringList{"--console", "dm"} << QStringList{} << "CFE"
                             << "dm"
                             << "Every block was read twice";
        QTest::newRow("RedBoot") << QStringList{"--console", "dump"} << QStringList{} << "RedBoot"
                                 << "dump"
                                 << "Every stretch matched the box's own POSIX cksum";
        QTest::newRow("a Linux shell reading another file")
            << QStringList{"--console", "hexdump", "--file", "/dev/mtdblock2"}
            << QStringList{"--file", "/dev/mtdblock2"} << "a Linux shell"
            << "hexdump"
            << "Every stretch matched the box's own POSIX cksum";
        QTest::newRow("the 400 console") << QStringList{} << QStringList{} << "the 400 console"
                                         << "400"
                                         << "Every block was read twice";
    }
    void everyConsoleProbedAndDumped() {
        QFETCH(QStringList, boxFlags);
        QFETCH(QStringList, probeFlags);
        QFETCH(QString, console);
        QFETCH(QString, dialect);
        QFETCH(QString, verified);
        const QString path = file("console.bin");
        QFile::remove(path);
        BoxProcess box(boxFlags);
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        const Result probe =
            Dumper(box, probeFlags + QStringList{"--probe", "--end", "0x3000", "-o", path})
                .finish();
        const QString said = QString::fromUtf8(probe.out);
        QVERIFY2(said.contains(QStringLiteral("The console is %1").arg(console)), qPrintable(said));
        QVERIFY2(!QFile::exists(path), "the probe wrote the dump file");
        // The command line it prints, as the user would paste it.
        const QString line =
            said.section(QStringLiteral("A dump of it:\n  "), 1).section('\n', 0, 0);
        QVERIFY2(line.startsWith("halvern-dump --port COM1 --console " + dialect + " "),
                 qPrintable(said));
        QCOMPARE(said.contains("--console md.l carries"), dialect == "md.b");
        const QStringList printed = line.split(' ').mid(1);
        const Result dump = Dumper(box, printed + QStringList{"--verify"}).finish();
        const QByteArray expected = BoxProcess::pattern(0, 0x3000);
        const bool identical = dump.exitCode == 0 && readFile(path) == expected;
        QVERIFY2(identical, dump.err.constData());
        QCOMPARE(probe.exitCode, identical ? 0 : int(DumpCommandLine::ExitFailure));
        QVERIFY2(dump.out.contains(verified.toUtf8()), dump.out.constData());
        QVERIFY2(dump.out.contains(
                     "SHA-256: " +
                     QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex()),
                 dump.out.constData());
    }

    // A plain dump of each console through the program: the box's bytes, as many bytes a
    // request as --read-size says (4 KiB by default), and md.l's byte order learnt from the
    // ASCII column of a target of either order where it is not given.
    void everyConsoleDumped_data() {
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<QStringList>("dumpFlags");
        QTest::addColumn<int>("readSize");
        QTest::newRow("md.b") << QStringList{"--console", "md.b"}
                              << QStringList{"--console", "md.b"} << 4096;
        QTest::newRow("md.b, 1 KiB a request")
            << QStringList{"--console", "md.b"}
            << QStringList{"--console", "md.b", "--read-size", "1024"} << 1024;
        QTest::newRow("md.l, little-endian, learnt")
            << QStringList{"--console", "md.l", "--byte-order", "little"}
            << QStringList{"--console", "md.l"} << 4096;
        QTest::newRow("md.l, big-endian, learnt")
            << QStringList{"--console", "md.l", "--byte-order", "big"}
            << QStringList{"--console", "md.l"} << 4096;
        QTest::newRow("dm") << QStringList{"--console", "dm"} << QStringList{"--console", "dm"}
                            << 4096;
        QTest::newRow("dump, 512 bytes a request")
            << QStringList{"--console", "dump"}
            << QStringList{"--console", "dump", "--read-size", "512"} << 512;
        QTest::newRow("hexdump") << QStringList{"--console", "hexdump"}
                                 << QStringList{"--console", "hexdump"} << 4096;
        QTest::newRow("a template for U-Boot's md.b")
            << QStringList{"--console", "md.b"}
            << QStringList{"--read-command", "md.b %a %n", "--layout", "md.b"} << 4096;
    }
    void everyConsoleDumped() {
        QFETCH(QStringList, boxFlags);
        QFETCH(QStringList, dumpFlags);
        QFETCH(int, readSize);
        QByteArray image;
        for (int i = 0; image.size() < 0x4000; ++i) // text, so that md.l's ASCII column shows it
            image += "set-top box flash, line " + QByteArray::number(i) + '\n';
        image.truncate(0x4000);
        const QString imagePath = file("console-image.bin"), path = file("console-plain.bin");
        writeFile(imagePath, image);
        QFile::remove(path);
        BoxProcess box(boxFlags + QStringList{"--image", imagePath});
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        const Result result =
            Dumper(box, dumpFlags + QStringList{"--end", "0x4000", "-o", path}).finish();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(path), image);
        QVERIFY2(
            result.out.contains(
                "SHA-256: " + QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex()),
            result.out.constData());
        QVERIFY2(result.out.contains(", " + QByteArray::number(readSize) + " bytes a request\n"),
                 result.out.constData());
        box.stop();
        quint32 largest = 0;
        for (const BoxProcess::LoggedRequest& request : box.requests())
            largest = qMax(largest, request.length);
        QCOMPARE(largest, quint32(readSize));
    }

    // --console auto tells the console first, says which on standard error, and dumps it; with
    // -o - the dump alone is on standard output.
    void autoTellsThenDumps_data() {
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<QString>("said");
        QTest::newRow("U-Boot") << QStringList{"--console", "md.b"}
                                << "halvern-dump: the console is U-Boot (\"Unknown command '400' "
                                   "- try 'help'\"); it is dumped with --console md.b\n";
        QTest::newRow("a Linux shell")
            << QStringList{"--console", "hexdump"}
            << "halvern-dump: the console is a Linux shell (\"sh: 400: not found\"); it is "
               "dumped with --console hexdump\n";
        QTest::newRow("the 400 console")
            << QStringList{}
            << "halvern-dump: the console is the 400 console; it is dumped "
               "with --console 400\n";
    }
    void autoTellsThenDumps() {
        QFETCH(QStringList, boxFlags);
        QFETCH(QString, said);
        BoxProcess box(boxFlags);
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        const Result result =
            Dumper(box, {"--console", "auto", "--start", "0x1000", "--end", "0x3000", "-o", "-"})
                .finish();
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.err.startsWith(said.toUtf8()), result.err.constData());
        QCOMPARE(result.out, BoxProcess::pattern(0x1000, 0x3000));
    }

    void dumpMatchesTheBox() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        Dumper dumper(box, {"--start", "0x4000", "--end", "0x8000", "-o", file("plain.bin")});
        const Result result = dumper.finish();
        QCOMPARE(result.exitCode, 0);
        const QByteArray expected = BoxProcess::pattern(0x4000, 0x8000);
        QCOMPARE(readFile(file("plain.bin")), expected);
        const QByteArray sha =
            QCryptographicHash::hash(expected, QCryptographicHash::Sha256).toHex();
        QVERIFY2(result.out.contains("SHA-256: " + sha), result.out.constData());
        QVERIFY(result.out.contains("Wrote 16384 bytes"));
        // The instant box is faster than any serial port; a share of the port's limit would be
        // a figure over 1000 %.
        QVERIFY2(result.out.contains("the box was not limited by a serial line"),
                 result.out.constData());
        // Not a terminal: plain progress lines, no carriage returns.
        QVERIFY2(result.err.contains("%  offset 0x4000"), result.err.constData());
        QVERIFY(!result.err.contains('\r'));
    }

    // High in the 32-bit address space, where boxes map their flash, up to its very end: the
    // bytes, the default name and the progress all hold addresses past 31 bits.
    void highAddressesFromTheBox_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<QString>("name");
        QTest::newRow("MIPS boot flash")
            << qint64(0xBFC00000) << qint64(0xBFC00400) << "0xBFC00000-0xBFC00400.bin";
        QTest::newRow("the last blocks")
            << qint64(0xFFFFF000) << qint64(0x100000000) << "0xFFFFF000-0x100000000.bin";
    }
    void highAddressesFromTheBox() {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(QString, name);
        BoxProcess box;
        QVERIFY(box.isRunning());
        QTemporaryDir folder;
        const Result result =
            Dumper(box, {"--start", QString::number(start, 16), "--end", QString::number(end, 16)},
                   folder.path())
                .finish();
        QCOMPARE(result.exitCode, 0);
        QByteArray memory;
        for (qint64 a = start; a < end; ++a)
            memory.append(char(box::Memory::pattern(quint32(a))));
        QCOMPARE(readFile(QDir(folder.path()).filePath(name)), memory);
        QVERIFY2(result.out.contains(
                     QStringLiteral("Wrote %1 bytes to %2").arg(end - start).arg(name).toUtf8()),
                 result.out.constData());
        const QByteArray lastBlock =
            "offset 0x" + QByteArray::number(end - 512, 16).toUpper() + "  ";
        QVERIFY2(result.err.contains(lastBlock) &&
                     result.err.contains("100%  offset 0x" + QByteArray::number(end, 16).toUpper()),
                 result.err.constData());
        box.stop();
        // Every request within the range: no address wrapped or cut to 31 bits.
        const auto requests = box.requests();
        QVERIFY(!requests.isEmpty());
        for (const BoxProcess::LoggedRequest& request : requests)
            QVERIFY2(request.address >= start && request.address + 512 <= end,
                     qPrintable(QString::number(request.address, 16)));
    }

    void quietPrintsNothing() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        Dumper dumper(box, {"--end", "0x800", "-o", file("quiet.bin"), "--quiet"});
        const Result result = dumper.finish();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.out, QByteArray());
        QCOMPARE(result.err, QByteArray());
    }

    void interruptKeepsAcceptedBlocks() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        const QString path = file("interrupted.bin");
        Dumper dumper(box, {"--end", "0x100000", "-o", path});
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(path).size() < 3 * 512 && clock.elapsed() < 10000)
            QTest::qWait(50);
        ::kill(pid_t(dumper.process.processId()), SIGINT);
        const Result result = dumper.finish(10000);
        QCOMPARE(result.exitCode, DumpCommandLine::ExitInterrupted);
        const QByteArray kept = readFile(path);
        QVERIFY(kept.size() >= 3 * 512 && kept.size() % 512 == 0);
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
        // How many bytes the file holds, and how to go on: the words every kept run ends with.
        // The stop proved the blocks taken since the run's last proof.
        QVERIFY2(result.err.endsWith(QStringLiteral("halvern-dump: interrupted; %1 bytes are in "
                                                    "%2, proven; go on with --resume\n")
                                         .arg(kept.size())
                                         .arg(path)
                                         .toUtf8()),
                 result.err.constData());
    }

    void resumeAfterACut() {
        const QString cut = file("cut.bin"), whole = file("whole.bin");
        const QStringList range{"--start", "0x2000", "--end", "0x7000"}; // 40 blocks
        {
            // The adapter is pulled after 16 replies: at 40 %, less what the run asked to learn
            // the console.
            BoxProcess box({"--hangup-after", "16"});
            QVERIFY(box.isRunning());
            const Result result = Dumper(box, range + QStringList{"-o", cut}).finish();
            QCOMPARE(result.exitCode, DumpCommandLine::ExitFailure);
            QVERIFY2(result.err.contains("lost") && result.err.endsWith("; go on with --resume\n"),
                     result.err.constData());
        }
        const qint64 keptBlocks = QFileInfo(cut).size() / 512;
        QVERIFY2(keptBlocks >= 8 && keptBlocks <= 16 && QFileInfo(cut).size() % 512 == 0,
                 qPrintable(QString::number(QFileInfo(cut).size())));
        BoxProcess box;
        QVERIFY(box.isRunning());
        const Result resumed = Dumper(box, range + QStringList{"-o", cut, "--resume"}).finish();
        QCOMPARE(resumed.exitCode, 0);
        // The hash covers the kept part and what followed: the whole range.
        const QByteArray sha = QCryptographicHash::hash(BoxProcess::pattern(0x2000, 0x7000),
                                                        QCryptographicHash::Sha256)
                                   .toHex();
        QVERIFY2(resumed.out.contains("SHA-256: " + sha), resumed.out.constData());
        // The last kept block is asked for first, to see the file still matches the box.
        const auto requests = box.requests();
        QVERIFY(!requests.isEmpty());
        QCOMPARE(requests.first().address, quint32(0x2000 + (keptBlocks - 1) * 512));
        QCOMPARE(Dumper(box, range + QStringList{"-o", whole}).finish().exitCode, 0);
        QCOMPARE(readFile(cut), readFile(whole));
        QCOMPARE(readFile(cut), BoxProcess::pattern(0x2000, 0x7000));

        const Result again = Dumper(box, range + QStringList{"-o", cut, "--resume"}).finish();
        QCOMPARE(again.exitCode, 0);
        QVERIFY2(again.out.contains("nothing to do"), again.out.constData());
    }

    // On a link that loses and adds characters, --verify gives the box's bytes and says why
    // they can be trusted; a plain dump over the same link says what its drops mean, and what to
    // do about it. halvern-box's noisy link on the virtual clock: every dropped reply costs a
    // wait that would take a real port half a minute.
    void verifyGivesTheRightBytesFromANoisyLine() {
        const QStringList noisy{"--noise-rate", "0.0004", "--drop-rate", "0.0004", "--seed", "11"};
        SimulatedBox box(noisy);
        DumpOptions verify;
        verify.verify = true;
        const DumpReport verified =
            dumpOnTheVirtualClock(box, file("verified.bin"), 0, 0x4000, verify);
        QVERIFY2(verified.outcome == DumpOutcome::Completed, qPrintable(what(verified)));
        QCOMPARE(readFile(file("verified.bin")), BoxProcess::pattern(0, 0x4000));
        QVERIFY2(verified.droppedReplies > 0,
                 "the line spoilt nothing: no noise to verify against");
        const QString summary = summaryOf(writingTo("verified.bin", true), verified);
        QVERIFY2(summary.contains("Every block was read twice, upwards and then downwards in "
                                  "groups, so that no shifted stream can make the two reads "
                                  "agree; they agreed."),
                 qPrintable(summary));

        SimulatedBox again(noisy);
        const DumpReport plain = dumpOnTheVirtualClock(again, file("plain-noisy.bin"), 0, 0x4000);
        QVERIFY2(plain.outcome == DumpOutcome::Completed, qPrintable(what(plain)));
        const QString plainSummary = summaryOf(writingTo("plain-noisy.bin"), plain);
        QVERIFY2(plainSummary.contains("Replies dropped and asked for again: ") &&
                     !plainSummary.contains("Replies dropped and asked for again: 0\n") &&
                     plainSummary.contains("--verify reads every block twice"),
                 qPrintable(plainSummary));
    }

    // Why replies were dropped, in the summary: what the console did is named as its doing, and
    // the line is blamed (with what --verify would do about it) only for replies spoilt in their
    // content. halvern-box on the virtual clock, as the program would dump it.
    void summaryNamesWhyRepliesWereDropped_data() {
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("blamesTheLine");
        const QStringList noisy{"--noise-rate", "0.0004", "--drop-rate", "0.0004", "--seed", "11"};
        QTest::newRow("a box that answers a request twice")
            << QStringList{"--answer-twice-rate", "0.2", "--seed", "3"} << false
            << "Replies were dropped and asked for again because the box answered a request twice"
            << false;
        QTest::newRow("a console that prints lines of its own")
            << QStringList{"--console-rate", "1", "--seed", "5"} << false
            << "Replies were dropped and asked for again because the box printed lines of its own"
            << false;
        QTest::newRow("a noisy line") << noisy << false
                                      << "content: a noisy line can also change a byte without "
                                         "changing a reply's length, which no check can see. "
                                         "--verify reads every block twice.\n"
                                      << true;
        QTest::newRow("a noisy line, every block read twice")
            << noisy << true << "content; every block was read twice, and both reads agreed.\n"
            << true;
    }
    void summaryNamesWhyRepliesWereDropped() {
        QFETCH(QStringList, boxFlags);
        QFETCH(bool, verify);
        QFETCH(QString, said);
        QFETCH(bool, blamesTheLine);
        SimulatedBox box(boxFlags);
        DumpOptions options;
        options.verify = verify;
        const DumpReport report =
            dumpOnTheVirtualClock(box, file("causes.bin"), 0, 0x4000, options);
        QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable(what(report)));
        QCOMPARE(readFile(file("causes.bin")), BoxProcess::pattern(0, 0x4000));
        const QString summary = summaryOf(writingTo("causes.bin", verify), report);
        QVERIFY2(summary.contains(said), qPrintable(summary));
        QVERIFY2(summary.contains("The line spoilt ") == blamesTheLine, qPrintable(summary));
        // Between the figures and the hash, as the other findings are.
        QVERIFY2(summary.indexOf(said) > summary.indexOf("Replies dropped and asked for again: ") &&
                     summary.indexOf(said) < summary.indexOf("SHA-256: "),
                 qPrintable(summary));
    }

    // The line's words say that both reads of every block agreed only where they did: not where
    // the box's own checksum proved the stretches (no block was read twice), nor where some
    // blocks changed between their reads.
    void dropCausesAfterEachProof_data() {
        QTest::addColumn<bool>("verify");
        QTest::addColumn<QString>("checksumName");
        QTest::addColumn<bool>("unstable");
        QTest::addColumn<QString>("said"); // what follows "in their content"
        QTest::newRow("no --verify") << false << "" << false
                                     << ": a noisy line can also change a byte without changing "
                                        "a reply's length, which no check can see. --verify "
                                        "reads every block twice.";
        QTest::newRow("read twice")
            << true << "" << false << "; every block was read twice, and both reads agreed.";
        QTest::newRow("read twice, a block that changed")
            << true << "" << true
            << "; every block was read twice, and both reads agreed but for the blocks named as "
               "changed between reads.";
        QTest::newRow("the box's CRC-32")
            << true << "CRC-32" << false
            << "; every stretch was compared with the box's own CRC-32.";
    }
    // What the line's sentence says --verify did, and advice to use --verify only to a run
    // that did not.
    void dropCausesAfterEachProof() {
        QFETCH(bool, verify);
        QFETCH(QString, checksumName);
        QFETCH(bool, unstable);
        QFETCH(QString, said);
        DumpReport report;
        report.outcome = DumpOutcome::Completed;
        report.bytesWritten = 0x4000;
        report.elapsedMs = 20000;
        report.droppedReplies = report.spoiltReplies = 3;
        report.dropCauses.add(DropCause::Prompt);
        report.dropCauses.add(DropCause::Noise);
        report.dropCauses.add(DropCause::Noise);
        report.checksumName = checksumName;
        if (unstable)
            report.unstableBlocks = {0x200};
        const QString summary = summaryOf(writingTo("causes.bin", verify), report);
        QVERIFY2(summary.contains("Replies were dropped and asked for again because the box "
                                  "printed a prompt (1 reply). The line spoilt 2 replies in "
                                  "their content" +
                                  said),
                 qPrintable(summary));
        QCOMPARE(summary.contains("--verify reads every block twice"), !verify);
    }

    // The summary's text as it always was, byte for byte, now that it goes out through the
    // terminal writer: the figures as printf gave them, and a file name that is not ASCII in
    // UTF-8, with a "%2" that is the name's and no place for a figure.
    void summaryTextIsExact_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<qint64>("bytesWritten");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("resumedBytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("md.b, faster than a line, resumed")
            << "md.b" << qint64(1048576) << qint64(123456) << qint64(8192)
            << QByteArray(
                   "Wrote 1048576 bytes to dump%2\xE2\x80\xA6\xE6\x97\xA5\xE6\x9C\xAC.bin in "
                   "00:02:03 (after 8192 bytes kept from before)\n"
                   "Throughput: 8494 B/s; the box was not limited by a serial line\n"
                   "Console: md.b, 4096 bytes a request\n"
                   "Replies dropped and asked for again: 2\n"
                   "SHA-256: 00ff10\n");
        QTest::newRow("the 400 console, a part of the line")
            << "400" << qint64(917504) << qint64(401234) << qint64(0)
            << QByteArray("Wrote 917504 bytes to dump%2\xE2\x80\xA6\xE6\x97\xA5\xE6\x9C\xAC.bin in "
                          "00:06:41\n"
                          "Throughput: 2287 B/s, 73.0% of the line limit (3134 B/s)\n"
                          "Replies dropped and asked for again: 2\n"
                          "SHA-256: 00ff10\n");
    }
    void summaryTextIsExact() {
        QFETCH(QString, console);
        QFETCH(qint64, bytesWritten);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, resumedBytes);
        QFETCH(QByteArray, text);
        const auto parsed =
            DumpCommandLine::Parse({"--port", "COM1", "--console", console, "-o",
                                    QStringLiteral("dump%2\u2026\u65e5\u672c.bin")});
        QVERIFY2(parsed.arguments, qPrintable(parsed.error));
        DumpReport report;
        report.outcome = DumpOutcome::Completed;
        report.bytesWritten = bytesWritten;
        report.resumedBytes = resumedBytes;
        report.elapsedMs = elapsedMs;
        report.droppedReplies = 2;
        report.console.dialect = console;
        report.console.bytesPerRequest = console == "400" ? 512 : 4096;
        report.sha256 = QByteArray::fromHex("00ff10");
        const QString summary = summaryOf(*parsed.arguments, report);
        QCOMPARE(summary.toUtf8(), text);
    }

    // --verify through the program: each block is asked for twice, and the summary says the two
    // reads agreed.
    void verifyThroughTheProgram() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        const Result result =
            Dumper(box, {"--end", "0x1000", "-o", file("verified-clean.bin"), "--verify"}).finish();
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(readFile(file("verified-clean.bin")), BoxProcess::pattern(0, 0x1000));
        QVERIFY2(result.out.contains("they agreed."), result.out.constData());
        box.stop();
        QVERIFY2(box.requests().size() >= 2 * 8,
                 qPrintable(QString::number(box.requests().size())));
    }

    // --map after the summary: the regions of the whole file, also when a resume kept part of it
    // from before and mapped only what it read itself. Memory that changes on every read never
    // reads the same twice with --verify: its blocks are a region of their own, whatever their
    // bytes.
    void mapAfterTheSummary_data() {
        QTest::addColumn<int>("keptBefore");
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<QStringList>("dumpFlags");
        QTest::addColumn<QByteArray>("table");
        const QByteArray table = "0x00000000  0x00000800        2048  erased\n"
                                 "0x00000800  0x00001000        2048  zero\n"
                                 "0x00001000  0x00002000        4096  data\n";
        QTest::newRow("fresh") << 0 << QStringList{} << QStringList{} << table;
        QTest::newRow("resumed") << 0x1200 << QStringList{} << QStringList{} << table;
        QTest::newRow("memory that changes, --verify")
            << 0 << QStringList{"--volatile", "1000-1400"} << QStringList{"--verify"}
            << QByteArray("0x00000000  0x00000800        2048  erased\n"
                          "0x00000800  0x00001000        2048  zero\n"
                          "0x00001000  0x00001400        1024  unstable\n"
                          "0x00001400  0x00002000        3072  data\n");
    }
    void mapAfterTheSummary() {
        QFETCH(int, keptBefore);
        QFETCH(QStringList, boxFlags);
        QFETCH(QStringList, dumpFlags);
        QFETCH(QByteArray, table);
        QByteArray image(0x800, char(0xFF)); // erased flash
        image.append(QByteArray(0x800, '\0'));
        for (int i = 0; i < 0x1000; ++i) // neither text nor random: data
            image.append(char(0x80 | (i % 16)));
        const QString imagePath = file("map-image.bin"), path = file("mapped.bin");
        writeFile(imagePath, image);
        QFile::remove(path);
        QStringList arguments = QStringList{"--end", "0x2000", "-o", path, "--map"} + dumpFlags;
        if (keptBefore > 0) {
            writeFile(path, image.left(keptBefore));
            arguments << "--resume";
        }
        BoxProcess box(QStringList{"--image", imagePath} + boxFlags);
        QVERIFY(box.isRunning());
        const Result result = Dumper(box, arguments).finish();
        QCOMPARE(result.exitCode, 0);
        const QByteArray dumped = readFile(path);
        // The bytes of memory that changes are one of its moments; all others are the image's.
        if (boxFlags.isEmpty())
            QCOMPARE(dumped, image);
        else
            QCOMPARE(dumped.left(0x1000) + dumped.mid(0x1400),
                     image.left(0x1000) + image.mid(0x1400));
        // After the summary, its last line being the hash.
        QVERIFY2(
            result.out.contains(
                "SHA-256: " + QCryptographicHash::hash(dumped, QCryptographicHash::Sha256).toHex() +
                "\n" + table),
            result.out.constData());
    }

    // What the run learnt of the console, in the summary only when it is worth saying.
    // A console that loses what it is sent while a reply goes out: the request asked ahead is
    // lost once, and the run goes on one block at a time, identical, and says so.
    void aConsoleDeafWhileSendingStopsTheAskingAhead() {
        SimulatedBox box({"--deaf-while-sending", "--line", "paced"});
        const DumpReport report = dumpOnTheVirtualClock(box, file("deaf.bin"), 0, 0x2000);
        QVERIFY2(report.outcome == DumpOutcome::Completed, qPrintable(what(report)));
        QCOMPARE(readFile(file("deaf.bin")), BoxProcess::pattern(0, 0x2000));
        QVERIFY(report.console.askedAhead && report.console.stoppedAskingAhead);
        const QString summary = summaryOf(writingTo("deaf.bin"), report);
        QVERIFY2(summary.contains("asked for one block at a time"), qPrintable(summary));
    }

    void summarySaysWhatWasLearnt_data() {
        QTest::addColumn<qint64>("slowestStartMs");
        QTest::addColumn<bool>("echoes");
        QTest::addColumn<int>("proofsFailed");
        QTest::addColumn<QString>("line");
        QTest::newRow("nothing notable") << qint64(499) << false << 0 << "";
        QTest::newRow("slow to start")
            << qint64(1500) << false << 0 << "The box takes about 1.5 s to start each reply.";
        QTest::newRow("an echo") << qint64(20) << true << 0
                                 << "The console echoes each request; the echo was taken off.";
        QTest::newRow("out of step, slow")
            << qint64(500) << false << 2
            << "The box takes about 0.5 s to start each reply. The stream was found out of step "
               "2 times; 4096 bytes were read again.";
    }
    void summarySaysWhatWasLearnt() {
        QFETCH(qint64, slowestStartMs);
        QFETCH(bool, echoes);
        QFETCH(int, proofsFailed);
        QFETCH(QString, line);
        DumpReport report;
        report.outcome = DumpOutcome::Completed;
        report.bytesWritten = 4096;
        report.elapsedMs = 2000;
        report.console.slowestStartMs = slowestStartMs;
        report.console.echoes = echoes;
        report.console.proofs = proofsFailed + 3;
        report.console.proofsFailed = proofsFailed;
        report.console.readAgainBytes = proofsFailed > 0 ? 4096 : 0;
        const QString summary = summaryOf(writingTo(QStringLiteral("box.bin")), report);
        // Between the drops and the hash.
        const QString between = summary.section(QStringLiteral("asked for again: 0\n"), 1)
                                    .section(QStringLiteral("SHA-256: "), 0, 0);
        QCOMPARE(between, line.isEmpty() ? QString() : line + QLatin1Char('\n'));
    }

    // How --verify proved the dump, in the summary: the console's own checksum of every
    // stretch and how many were read again, or two reads of every block; and the line limit
    // of the console's layout, which carries fewer bytes a character than the 400 console's.
    void summaryOfAVerifiedDump_data() {
        QTest::addColumn<QString>("console");
        QTest::addColumn<QString>("checksumName");
        QTest::addColumn<int>("mismatches");
        QTest::addColumn<QString>("line");
        QTest::newRow("U-Boot's CRC-32")
            << "md.b"
            << "CRC-32" << 0
            << "Every stretch matched the box's own CRC-32; 0 stretches were read again after a "
               "mismatch.\n";
        QTest::newRow("RedBoot's cksum, one stretch again")
            << "dump"
            << "POSIX cksum" << 1
            << "Every stretch matched the box's own POSIX cksum; 1 stretch was read again after "
               "a mismatch.\n";
        QTest::newRow("a shell's md5sum, three again")
            << "hexdump"
            << "MD5" << 3
            << "Every stretch matched the box's own MD5; 3 stretches were read again after a "
               "mismatch.\n";
        QTest::newRow("CFE, read twice")
            << "dm"
            << "" << 0 << "Every block was read twice, upwards and then downwards";
        QTest::newRow("the 400 console, read twice")
            << "400"
            << "" << 0 << "Every block was read twice, upwards and then downwards";
    }
    void summaryOfAVerifiedDump() {
        QFETCH(QString, console);
        QFETCH(QString, checksumName);
        QFETCH(int, mismatches);
        QFETCH(QString, line);
        const auto parsed = DumpCommandLine::Parse(
            {"--port", "COM1", "--console", console, "--verify", "-o", "box.bin"});
        QVERIFY2(parsed.arguments, qPrintable(parsed.error));
        DumpReport report;
        report.outcome = DumpOutcome::Completed;
        report.bytesWritten = 0x100000;
        report.elapsedMs = 3600 * 1000; // slow enough for any line
        report.checksumName = checksumName;
        report.checksumMismatches = mismatches;
        report.console.dialect = console;
        report.console.bytesPerRequest = console == "400" ? 512 : 4096;
        const QString summary = summaryOf(*parsed.arguments, report);
        QVERIFY2(summary.contains(line), qPrintable(summary));
        QVERIFY2(!summary.contains("read twice") || checksumName.isEmpty(), qPrintable(summary));
        const QRegularExpression limitText(QStringLiteral("of the line limit \\((\\d+) B/s\\)"));
        const double limit = limitText.match(summary).captured(1).toDouble();
        if (console == "400") {
            QCOMPARE(qRound(limit), qRound(DumpCommandLine::PortLimitBytesPerSecond));
            QVERIFY2(!summary.contains("Console: "), qPrintable(summary));
        } else {
            QVERIFY2(limit > 1000 && limit < DumpCommandLine::PortLimitBytesPerSecond,
                     qPrintable(summary));
            QVERIFY2(summary.contains("Console: " + console + ", 4096 bytes a request\n"),
                     qPrintable(summary));
        }
    }

    void versionHelpAndStandardOutput() {
        QProcess version;
        version.start(QStringLiteral(HALVERN_DUMP_PATH), {"--version"});
        QVERIFY(version.waitForFinished(10000));
        QCOMPARE(version.exitCode(), 0);
        QCOMPARE(version.readAllStandardOutput(), QByteArray("halvern-dump 1.0.0.7\n"));

        QProcess help;
        help.start(QStringLiteral(HALVERN_DUMP_PATH), {"--help"});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().contains("--probe"));
        QVERIFY(help.readAllStandardError().isEmpty());

        // -o -: the dump on standard output, the summary on standard error, no file, no resume.
        BoxProcess box;
        QVERIFY(box.isRunning());
        const Result piped = Dumper(box, {"--end", "0x1000", "-o", "-"}).finish();
        QCOMPARE(piped.exitCode, 0);
        QCOMPARE(piped.out, BoxProcess::pattern(0, 0x1000));
        QVERIFY2(piped.err.contains("Wrote 4096 bytes to standard output"), piped.err.constData());
        QVERIFY(!QFile::exists("-"));
        QCOMPARE(
            DumpCommandLine::Parse({"--port", "COM1", "-o", "-", "--resume"}).arguments.has_value(),
            false);
    }

    // halvern-box answers --help and --version-less flags the same way.
    void boxHelp() {
        QProcess help;
        help.start(BoxProcess::programPath(), {"--help"});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        QVERIFY(help.readAllStandardOutput().contains("--answer-twice-rate"));
        QProcess bad;
        bad.start(BoxProcess::programPath(), {"--fast"});
        QVERIFY(bad.waitForFinished(10000));
        QCOMPARE(bad.exitCode(), 2);
        QCOMPARE(bad.readAllStandardError().count('\n'), 1);
    }

    void progressLineWidths_data() {
        QTest::addColumn<int>("columns");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("40 columns") << 40 << QStringList{"%", "kB"};
        QTest::newRow("80 columns") << 80 << QStringList{"[", "%", "kB", "left", "dropped"};
        QTest::newRow("200 columns")
            << 200 << QStringList{"[", "%", "kB", "left", "dropped", "0x", "elapsed", "B/s"};
    }
    void progressLineWidths() {
        QFETCH(int, columns);
        QFETCH(QStringList, shown);
        DumpView::Pass pass{0, 0x1000000, 0, 0x123400, 3723000, 3700000, 17};
        const QString line = Progress::TerminalLine(pass, columns);
        QVERIFY2(line.size() < columns, qPrintable(line));
        for (const QString& part : shown)
            QVERIFY2(line.contains(part), qPrintable(line));
        // Before the first block there is no estimate to show.
        pass.offset = 0;
        QVERIFY(Progress::TerminalLine(pass, columns).contains("--:--:--") || columns < 60);
    }

    // From the first block to the last the line keeps its length, its bar and its figures,
    // however the numbers grow.
    void progressKeepsItsLayout_data() {
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<int>("columns");
        QTest::newRow("16 MiB, 80 columns") << qint64(0) << qint64(0x1000000) << 80;
        QTest::newRow("16 MiB, 100 columns") << qint64(0) << qint64(0x1000000) << 100;
        QTest::newRow("1 MiB, 120 columns") << qint64(0) << qint64(0x100000) << 120;
        QTest::newRow("MIPS boot flash, 80 columns")
            << qint64(0xBFC00000) << qint64(0xBFC80000) << 80;
        QTest::newRow("the whole space, 150 columns") << qint64(0) << qint64(0x100000000) << 150;
    }
    void progressKeepsItsLayout() {
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(int, columns);
        const qint64 size = end - start;
        QStringList lines;
        int dropped = 0;
        for (const qint64 done : {qint64(0), qint64(512), qint64(10 * 1024), qint64(100 * 1024),
                                  size / 2, size - 512}) {
            const qint64 ms = done / 3; // about a serial port's rate
            lines.append(Progress::TerminalLine({start, end, start, start + done, ms, ms, dropped},
                                                columns));
            dropped = dropped * 3 + 1;
        }
        const qint64 ms = size / 3;
        const DumpView::Pass last{start, end, start, end - 512, ms, ms, 17};
        lines.append(Progress::TerminalLine(Progress::Finished(last, ms), columns));
        const auto labels = [](const QString& line) {
            QStringList shown;
            for (const char* label : {"[", "kB", "left", "dropped", "0x", "elapsed", "B/s"})
                if (line.contains(QLatin1String(label)))
                    shown.append(QLatin1String(label));
            return shown;
        };
        for (const QString& line : lines) {
            QVERIFY2(line.size() < columns, qPrintable(line));
            QVERIFY2(line.size() == lines.first().size() &&
                         line.indexOf(']') == lines.first().indexOf(']') &&
                         labels(line) == labels(lines.first()),
                     qPrintable(lines.join('\n')));
        }
        QVERIFY2(lines.last().contains("100%") && lines.last().contains(" 0x"),
                 qPrintable(lines.last()));
    }

    // On a terminal of 80 columns every redraw fits in one line, the line follows a resize, and
    // the last one shows the whole size at 100 %. The terminal grows once the first block is
    // shown, with most of the range still to come.
    void progressOnATerminal() {
        BoxProcess box({"--line", "paced"});
        QVERIFY(box.isRunning());
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        winsize size{};
        size.ws_col = 80;
        size.ws_row = 24;
        QCOMPARE(ioctl(master, TIOCSWINSZ, &size), 0);
        const QByteArray slave = ptsname(master);
        const QByteArray output = file("tty.bin").toLocal8Bit();
        const QByteArray device = box.device().toLocal8Bit();
        const pid_t pid = fork();
        if (pid == 0) {
            const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY);
            dup2(fd, 2);
            execl(HALVERN_DUMP_PATH, HALVERN_DUMP_PATH, "--device", device.constData(), "--end",
                  "0x1000", "-o", output.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        bool resized = false;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0 && clock.elapsed() < 30000) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    seen.append(buffer, n);
            }
            if (!resized && seen.count('\r') >= 2) {
                size.ws_col = 200;
                ioctl(master, TIOCSWINSZ, &size);
                resized = true;
            }
        }
        char buffer[4096];
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            seen.append(buffer, n);
        ::close(master);
        QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const QByteArray progress = seen.left(seen.indexOf('\n'));
        QList<QByteArray> redraws = progress.split('\r');
        redraws.removeIf([](const QByteArray& r) { return r.trimmed().isEmpty(); }); // CR LF
        qsizetype longest = 0, longestBeforeResize = 0;
        for (qsizetype i = 0; i < redraws.size(); ++i) {
            const qsizetype width = redraws[i].trimmed().size();
            longest = qMax(longest, width);
            if (!redraws[i].contains("B/s")) // the figure only a wide terminal has room for
                longestBeforeResize = qMax(longestBeforeResize, width);
        }
        QVERIFY2(longestBeforeResize > 0 && longestBeforeResize < 80, progress.constData());
        QVERIFY2(longest > 80 && longest < 200, progress.constData());
        QVERIFY2(redraws.last().contains("100%") && redraws.last().contains("4 kB"),
                 redraws.last().constData());
    }

    // The probe against each way halvern-box can answer, on the virtual clock: what came, what
    // Halvern makes of it, and acceptance only for a reply a dump would keep. It asks as a dump
    // does, so a console that echoes or prints text after each reply is learnt and then
    // accepted, after the requests a dump learns from, and no more than three.
    void probe_data() {
        QTest::addColumn<QStringList>("boxArguments");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<int>("requests");
        QTest::newRow("a good box") << QStringList{} << true
                                    << QStringList{"Received 1882 characters", "would accept"} << 1;
        QTest::newRow("nothing comes back") << QStringList{"--silent"} << false
                                            << QStringList{"Nothing came back", "TX and RX"} << 3;
        QTest::newRow("an echo") << QStringList{"--echo"} << true
                                 << QStringList{"echoes each request", "would accept"} << 1;
        QTest::newRow("another layout")
            << QStringList{"--header-width", "92"} << false
            << QStringList{"1886 characters, not 1882", "Its first line: \"400 00000600"} << 3;
        QTest::newRow("text after every whole reply")
            << QStringList{"--extra-text-rate", "1"} << true
            << QStringList{"A dump would not keep it: 1888 characters",
                           "read after a dropped reply, to be read again",
                           "once it has learnt from the 2 replies before it", "prints a prompt"}
            << 3;
        QTest::newRow("a byte short, padded")
            << QStringList{"--short-rate", "1"} << false << QStringList{"511 bytes, not 512"} << 3;
        QTest::newRow("a prompt after the reply")
            << QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "8"} << true
            << QStringList{"more characters came: \"\\r\\n> \""} << 1;
        QTest::newRow("a console that thinks 1.5 s")
            << QStringList{"--think", "1500"} << true
            << QStringList{"about 1.5 s to start each reply", "would accept"} << 1;
        // A dump keeps the blocks of a console that prints a line of its own after each
        // reply, after asking a few again: the probe asks as many, and says why they were.
        QTest::newRow("a console line after every reply")
            << QStringList{"--console-rate", "1"} << true
            << QStringList{"would accept", "a line of its own after every reply", "not noise"} << 5;
        // Noise gives another length each time; another layout the same one.
        QTest::newRow("a noisy line")
            << QStringList{"--noise-rate", "0.01"} << false
            << QStringList{"a noisy line", "1903, 1897, 1896 characters"} << 3;
        QTest::newRow("every request answered twice")
            << QStringList{"--answer-twice-rate", "1"} << true
            << QStringList{"Received 3764 characters", "answered the request twice"} << 1;
    }
    void probe() {
        QFETCH(QStringList, boxArguments);
        QFETCH(bool, accepted);
        QFETCH(QStringList, says);
        QFETCH(int, requests);
        SimulatedBox box(boxArguments);
        const std::atomic<bool> stop{false};
        const Probe::Finding finding = Probe::AskForOneBlock(box, box, stop, 0x600);
        QVERIFY2(finding.accepted == accepted && !finding.stopped, qPrintable(finding.report));
        QVERIFY2(finding.report.startsWith("Sent: 400 600 200\\r\\n\n"),
                 qPrintable(finding.report));
        for (const QString& phrase : says)
            QVERIFY2(finding.report.contains(phrase), qPrintable(finding.report));
        // A few seconds at most, however the console answers.
        QVERIFY2(box.nowMs() < 12000, qPrintable(QString::number(box.nowMs())));
        // What was sent and is still on its way reaches the box before its log is read, as the
        // box process goes on until it is stopped.
        box.sleepFor(std::chrono::seconds(5));
        QCOMPARE(box.requests().size(), requests);
    }

    // --probe through the program: the finding on standard output and a zero exit only for a
    // reply a dump would keep; NULs on the link are dropped by the port as a dump has it.
    void probeThroughTheProgram_data() {
        QTest::addColumn<QStringList>("boxArguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<int>("requests");
        QTest::newRow("a good box")
            << QStringList{} << 0 << QStringList{"Received 1882 characters", "would accept"} << 1;
        QTest::newRow("another layout")
            << QStringList{"--header-width", "92"} << 1
            << QStringList{"1886 characters, not 1882", "Its first line: \"400 00000600"} << 3;
        QTest::newRow("NULs on the line")
            << QStringList{"--nul-rate", "0.02"} << 0 << QStringList{"would accept"} << 1;
        QTest::newRow("a prompt after the reply")
            << QStringList{"--prompt", "\\r\\n> ", "--prompt-ms", "8"} << 0
            << QStringList{"more characters came: \"\\r\\n> \""} << 1;
    }
    void probeThroughTheProgram() {
        QFETCH(QStringList, boxArguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, says);
        QFETCH(int, requests);
        BoxProcess box(boxArguments);
        QVERIFY(box.isRunning());
        const Result result = Dumper(box, {"--probe", "--start", "0x600"}).finish();
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.startsWith("Sent: 400 600 200\\r\\n\n"), result.out.constData());
        for (const QString& phrase : says)
            QVERIFY2(result.out.contains(phrase.toUtf8()), result.out.constData());
        box.stop();
        QCOMPARE(box.requests().size(), requests);
    }

    // --probe with a console named asks that console for the block, and tells nothing; the 400
    // read still names the console that answers it with an error of its own.
    void probeOfANamedConsole_data() {
        QTest::addColumn<QStringList>("boxFlags");
        QTest::addColumn<QStringList>("probeFlags");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("says");
        QTest::newRow("U-Boot asked as U-Boot")
            << QStringList{"--console", "md.b"} << QStringList{"--console", "md.b"} << 0
            << "Sent: md.b 600 200\\r\n"
            << "would accept";
        QTest::newRow("a shell asked for another file")
            << QStringList{"--console", "hexdump", "--file", "/dev/mtdblock4"}
            << QStringList{"--console", "hexdump", "--file", "/dev/mtdblock4"} << 0
            << "Sent: hexdump -v -C -s 1536 -n 512 /dev/mtdblock4\\r\n"
            << "would accept";
        QTest::newRow("U-Boot asked as the 400 console")
            << QStringList{"--console", "md.b"} << QStringList{"--console", "400"} << 1
            << "Sent: 400 600 200\\r\\n\n"
            << "This is not the 400 console: \"Unknown command '400' - try 'help'\" is what "
               "U-Boot answers.";
        QTest::newRow("RedBoot asked as CFE")
            << QStringList{"--console", "dump"} << QStringList{"--console", "dm"} << 1
            << "Sent: dm 600 512\\r\n"
            << "A dump would not keep it";
    }
    void probeOfANamedConsole() {
        QFETCH(QStringList, boxFlags);
        QFETCH(QStringList, probeFlags);
        QFETCH(int, exitCode);
        QFETCH(QString, sent);
        QFETCH(QString, says);
        BoxProcess box(boxFlags);
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        const Result result =
            Dumper(box, probeFlags + QStringList{"--probe", "--start", "0x600"}).finish();
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(result.out.startsWith(sent.toUtf8()), result.out.constData());
        QVERIFY2(result.out.contains(says.toUtf8()), result.out.constData());
        QVERIFY2(!result.out.contains("The console is") && !result.out.contains("Sent: version"),
                 result.out.constData());
    }

    // Which port is in use, and by what: the lock file a serial program leaves. The listing, a
    // dump and the probe all name the holder.
    void heldPortsNameTheirHolder() {
        BoxProcess held({"--line", "paced"}), free;
        QVERIFY(held.isRunning() && free.isRunning());
        Dumper holder(held, {"--end", "0x100000", "-o", file("holder.bin"), "--quiet"});
        QElapsedTimer clock;
        clock.start();
        while (QFileInfo(file("holder.bin")).size() < 512 && clock.elapsed() < 10000)
            QTest::qWait(20);
        QProcess list;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HALVERN_COM1", held.device());
        env.insert("HALVERN_COM2", free.device());
        list.setProcessEnvironment(env);
        list.start(QStringLiteral(HALVERN_DUMP_PATH), {"--list-ports"});
        QVERIFY(list.waitForFinished(10000));
        const QList<QByteArray> lines = list.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        const QByteArray holderText = "in use by halvern-dump (process " +
                                      QByteArray::number(holder.process.processId()) + ")";
        QVERIFY2(lines[0].startsWith("COM1\t" + held.device().toLocal8Bit()) &&
                     lines[0].endsWith(holderText),
                 lines[0].constData());
        QVERIFY2(lines[1].startsWith("COM2\t") && lines[1].endsWith("can be opened"),
                 lines[1].constData());

        const QByteArray port = "COM1 (" + held.device().toLocal8Bit() + "): ";
        const Result dump = Dumper(held, {"--end", "0x1000", "-o", file("second.bin")}).finish();
        QCOMPARE(dump.exitCode, DumpCommandLine::ExitFailure);
        QCOMPARE(dump.err, "halvern-dump: " + port + holderText + "\n");
        QVERIFY(!QFile::exists(file("second.bin")));
        const Result probe = Dumper(held, {"--probe"}).finish();
        QCOMPARE(probe.exitCode, DumpCommandLine::ExitFailure);
        QCOMPARE(probe.err, "halvern-dump: " + port + holderText + "\n");
        holder.process.terminate();
        holder.finish(10000);
    }

    // A device the user may neither read nor write: the system's words and the dialout hint, in
    // the dump's message and in the listing. Root may open anything, so as root the program runs
    // as nobody.
    void portWithoutPermission() {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        const QByteArray device = peer.slavePath().toLocal8Bit();
        QCOMPARE(::chmod(device.constData(), 0), 0);
        // A run killed in another test may have left the lock file of a terminal with this
        // number; the user nobody could not take it over as a stale one.
        const QString lock = QStringLiteral("/run/lock/LCK..") +
                             QString::fromLocal8Bit(device.mid(5)).replace('/', '_');
        const QByteArray holder = readFile(lock, QByteArray()).split('\n').value(0).trimmed();
        if (!holder.isEmpty() && ::kill(pid_t(holder.toLongLong()), 0) != 0 && errno == ESRCH)
            QFile::remove(lock);
        const auto runAsUser = [&](const QList<QByteArray>& arguments) -> Result {
            int err[2], out[2];
            if (::pipe(err) != 0 || ::pipe(out) != 0)
                return {};
            const pid_t pid = fork();
            if (pid == 0) {
                dup2(out[1], 1);
                dup2(err[1], 2);
                if (geteuid() == 0 &&
                    (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
                    _exit(126);
                ExecWith(QList<QByteArray>{HALVERN_DUMP_PATH} + arguments, device);
            }
            ::close(err[1]);
            ::close(out[1]);
            Result result;
            char buffer[4096];
            for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
                result.out.append(buffer, n);
            for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;)
                result.err.append(buffer, n);
            ::close(out[0]);
            ::close(err[0]);
            int status = 0;
            waitpid(pid, &status, 0);
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return result;
        };
        const Result dump = runAsUser({"--port", "COM1", "--end", "0x200", "-o", "/dev/null"});
        if (dump.exitCode == 126)
            QSKIP("cannot become the user nobody to run without the rights to the device");
        QCOMPARE(dump.exitCode, DumpCommandLine::ExitFailure);
        QVERIFY2(dump.err.contains("COM1 (" + device +
                                   "): cannot open: Permission denied; is the user in the dialout "
                                   "group?\n"),
                 dump.err.constData());
        const Result list = runAsUser({"--list-ports"});
        QCOMPARE(list.exitCode, 0);
        QVERIFY2(list.out.endsWith(
                     "\tcannot open: Permission denied; is the user in the dialout group?\n"),
                 list.out.constData());
    }

    // The summary is part of what the program promises: one that cannot be written fails the
    // run, as the dump's own bytes would.
    void summaryThatCannotBeWrittenFails() {
        BoxProcess box;
        QVERIFY(box.isRunning());
        QProcess full;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HALVERN_COM1"), box.device());
        full.setProcessEnvironment(env);
        full.setStandardOutputFile(QStringLiteral("/dev/full"));
        full.start(QStringLiteral(HALVERN_DUMP_PATH),
                   {"--port", "COM1", "--end", "0x1000", "-o", file("full-stdout.bin")});
        QVERIFY(full.waitForFinished(30000));
        QCOMPARE(full.exitCode(), DumpCommandLine::ExitFailure);
        QCOMPARE(readFile(file("full-stdout.bin")), BoxProcess::pattern(0, 0x1000));
    }

    // Why a run ended, in the words halvern-dump prints after "halvern-dump: ": what the port
    // carried, how long the run waited, what to try. Against halvern-box on the virtual clock,
    // so that the waits of 5 s and of the stall timeout cost nothing.
    void failuresNameTheirCause_data() {
        QTest::addColumn<QStringList>("boxArguments");
        QTest::addColumn<qint64>("stallTimeoutMs");
        QTest::addColumn<DumpOutcome>("outcome");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QString>("notSaid");
        QTest::newRow("silent box")
            << QStringList{"--silent"} << qint64(0) << DumpOutcome::TimedOut
            << QStringList{"no reply accepted within 5 s: no reply to",
                           "requests; nothing came back; check the cable, or run halvern-dump "
                           "--probe"}
            << "bytes are in";
        QTest::newRow("replies of another layout")
            << QStringList{"--header-width", "92"} << qint64(0) << DumpOutcome::TimedOut
            << QStringList{"no reply accepted within 5 s: ",
                           "replies of 1886 characters (1882 expected); run halvern-dump --probe"}
            << "check the cable";
        QTest::newRow("box stops answering")
            << QStringList{"--flood-after", "2"} << qint64(2000) << DumpOutcome::Stalled
            << QStringList{"no reply was accepted for 2 s: ", " bytes are in failed.bin",
                           "; run halvern-dump --probe"}
            << "check the cable";
    }
    void failuresNameTheirCause() {
        QFETCH(QStringList, boxArguments);
        QFETCH(qint64, stallTimeoutMs);
        QFETCH(DumpOutcome, outcome);
        QFETCH(QStringList, says);
        QFETCH(QString, notSaid);
        SimulatedBox box(boxArguments);
        DumpOptions options;
        options.stallTimeoutMs = stallTimeoutMs;
        LastPassView seen;
        const DumpReport report =
            dumpOnTheVirtualClock(box, file("failed.bin"), 0, 0x100000, options, &seen);
        QVERIFY2(report.outcome == outcome, qPrintable(what(report)));
        const QString reason = RunEnding::Reason(report, QStringLiteral("failed.bin"));
        QVERIFY2(!reason.contains('\n'), qPrintable(reason));
        for (const QString& phrase : says)
            QVERIFY2(reason.contains(phrase), qPrintable(reason));
        QVERIFY2(!reason.contains(notSaid), qPrintable(reason));
        // The run gave up when it said it would, within a pass: 5 s after it began, or the stall
        // timeout after the last block it kept.
        const qint64 waitedMs = stallTimeoutMs > 0
                                    ? seen.last.elapsedMs - seen.last.elapsedAtLastBlockMs
                                    : seen.last.elapsedMs;
        const qint64 limitMs = stallTimeoutMs > 0 ? stallTimeoutMs : RunTimeoutMs;
        QVERIFY2(waitedMs >= limitMs && waitedMs < limitMs + 2000,
                 qPrintable(QString::number(waitedMs)));
        QVERIFY2(stallTimeoutMs == 0 || seen.last.elapsedAtLastBlockMs > 0,
                 "the box kept no block before it stopped answering");
        QVERIFY(!box.isOpen());
    }

    // What only the program shows: the exit code, and one line on standard error that names the
    // cause, with how to go on from the blocks kept.
    void theProgramNamesTheCause_data() {
        QTest::addColumn<QStringList>("boxArguments");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("says");
        QTest::addColumn<QString>("notSaid");
        QTest::newRow("box stops answering")
            << QStringList{"--flood-after", "2"} << QStringList{"--stall-timeout", "1"}
            << QStringList{"no reply was accepted for 1 s: ", " bytes are in ", "failed.bin",
                           "; go on with --resume; run halvern-dump --probe"}
            << QString();
        // A run that never began kept nothing to go on from.
        QTest::newRow("no device")
            << QStringList{} << QStringList{"--device", "/nonexistent/tty"}
            << QStringList{"/nonexistent/tty: cannot open: No such file"} << "--resume";
    }
    void theProgramNamesTheCause() {
        QFETCH(QStringList, boxArguments);
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, says);
        QFETCH(QString, notSaid);
        BoxProcess box(boxArguments);
        QVERIFY(box.isRunning());
        const Result result =
            Dumper(box, arguments + QStringList{"-o", file("failed.bin")}).finish();
        QCOMPARE(result.exitCode, DumpCommandLine::ExitFailure);
        QCOMPARE(result.err.count("halvern-dump: "), 1);
        for (const QString& phrase : says)
            QVERIFY2(result.err.contains(phrase.toUtf8()), result.err.constData());
        QVERIFY2(notSaid.isEmpty() || !result.err.contains(notSaid.toUtf8()),
                 result.err.constData());
    }
};

QTEST_GUILESS_MAIN(tst_DumpCli)
#include "tst_dumpcli.moc"
