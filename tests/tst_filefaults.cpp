// The files of a run are never clobbered and never lost: nothing at the output name is deleted
// or cut short until the run owns it, a resume goes on only from a file the box still matches,
// file names are the bytes the user gave, and a stop always leaves whole right blocks.
#include "DumpCommandLine.h"
#include "support/BoxProcess.h"
#include "support/ChildExec.h"
#include "support/TestFiles.h"

#include <csignal>
#include <fcntl.h>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr quint32 End = 8 * 512;

struct Run {
    int exitCode = -1; // 128 + n when killed by signal n
    QByteArray out, err;
    bool exited = false; // ended by itself, not killed by a signal
};

// halvern-dump with its arguments as raw bytes (a file name need not be valid text), COM1 on
// the box. `whileRunning` is called with its process id once it has started.
class Dumper {
public:
    Dumper(const QString& device, const QList<QByteArray>& arguments) {
        m_out = m_dir.filePath("out").toLocal8Bit();
        m_err = m_dir.filePath("err").toLocal8Bit();
        QList<QByteArray> args{HALVERN_DUMP_PATH, "--port", "COM1"};
        args += arguments;
        const QByteArray com1 = device.toLocal8Bit();
        m_pid = fork();
        if (m_pid == 0) {
            const int out = ::open(m_out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(m_err.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            ExecWith(args, com1);
        }
    }
    pid_t pid() const { return m_pid; }
    void signal(int number) const { ::kill(m_pid, number); }
    // Waits up to msecs for the end; -1 when it had to be killed.
    Run finish(int msecs = 60000) {
        QElapsedTimer clock;
        clock.start();
        int status = 0;
        while (waitpid(m_pid, &status, WNOHANG) == 0) {
            if (clock.elapsed() > msecs) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
                return {-1, {}, "hung"};
            }
            QThread::msleep(5);
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {code, readFile(QString::fromLocal8Bit(m_out)),
                readFile(QString::fromLocal8Bit(m_err)), WIFEXITED(status)};
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_out, m_err;
    pid_t m_pid = -1;
};

QList<QByteArray> dumpArguments(const QByteArray& output, const QList<QByteArray>& more = {}) {
    return QList<QByteArray>{"--end", QByteArray::number(End, 16), "-o",
                             output,  "--stall-timeout",           "10"} +
           more;
}

void verifyOneLineFailure(const Run& run, const QByteArray& says) {
    QCOMPARE(run.exitCode, DumpCommandLine::ExitFailure);
    QVERIFY2(run.err.startsWith("halvern-dump: ") && run.err.count('\n') == 1, run.err.constData());
    QVERIFY2(run.err.contains(says), run.err.constData());
}

void waitForBytes(const QString& path, qint64 size) {
    QElapsedTimer clock;
    clock.start();
    while (QFileInfo(path).size() < size && clock.elapsed() < 10000)
        QTest::qWait(10);
}

QByteArray sha256Hex(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

} // namespace

class tst_FileFaults : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QByteArray bytes(const char* name) const { return path(name).toLocal8Bit(); }

private slots:
    void init() {
        for (const char* name : {"dump.bin", "Log.txt"}) {
            QFile::remove(path(name));
            ::rmdir(bytes(name).constData());
        }
    }

    // What is at the name is no file of ours to replace: it stays, and the run says why.
    void thingsThatAreNotFilesAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("device node (a copy of /dev/null)") << "device";
        QTest::newRow("folder") << "folder";
    }
    void thingsThatAreNotFilesAreRefused() {
        QFETCH(QString, kind);
        const QByteArray name = bytes("dump.bin");
        mode_t type = S_IFIFO;
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(name.constData(), 0644), 0);
        } else if (kind == "device") {
            struct stat null {};
            QCOMPARE(::stat("/dev/null", &null), 0);
            if (::mknod(name.constData(), S_IFCHR | 0666, null.st_rdev) != 0)
                QSKIP("making a device node needs root");
            type = S_IFCHR;
        } else {
            QCOMPARE(::mkdir(name.constData(), 0755), 0);
            type = S_IFDIR;
        }
        BoxProcess box;
        const Run run = Dumper(box.device(), dumpArguments(name)).finish();
        verifyOneLineFailure(run, "not a regular file");
        struct stat after {};
        QCOMPARE(::lstat(name.constData(), &after), 0);
        QCOMPARE(after.st_mode & S_IFMT, type);
    }

    // The second run is refused before it changes anything; the first keeps its own bytes and
    // reports their hash.
    void twoRunsOnOneName() {
        BoxProcess box({"--line", "paced"});
        BoxProcess other;
        Dumper first(box.device(), dumpArguments(bytes("dump.bin")));
        waitForBytes(path("dump.bin"), 512);
        const Run second = Dumper(other.device(), dumpArguments(bytes("dump.bin"))).finish();
        verifyOneLineFailure(second, "in use by another dump");
        const Run run = first.finish();
        QCOMPARE(run.exitCode, 0);
        const QByteArray memory = BoxProcess::pattern(0, End);
        QCOMPARE(readFile(path("dump.bin")), memory);
        QVERIFY2(run.out.contains("SHA-256: " + sha256Hex(memory)), run.out.constData());
    }

    // Log.txt cannot be made: the old dump at the output name is left as it was.
    void logTxtThatCannotBeMadeLeavesTheOldDump() {
        const QByteArray old = BoxProcess::pattern(0x40000, 0x40000 + 3 * 512);
        {
            QFile f(path("dump.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(old);
        }
        QVERIFY(QDir(dir.path()).mkdir("Log.txt"));
        BoxProcess box;
        const Run run =
            Dumper(box.device(), dumpArguments(bytes("dump.bin"), {"--log-txt"})).finish();
        verifyOneLineFailure(run, "Log.txt");
        QCOMPARE(readFile(path("dump.bin")), old);
    }

    // Names that differ in text can be one file: Log.txt then is the dump, and no second file
    // is made over it. A case-insensitive folder shows it; a hard link is the same thing.
    void logTxtAndTheDumpAreOneFile_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("hard link") << "link";
        QTest::newRow("case-insensitive folder (vfat image)") << "vfat";
    }
    void logTxtAndTheDumpAreOneFile() {
        QFETCH(QString, where);
        QByteArray output = bytes("dump.bin");
        QString mountPoint;
        if (where == "link") {
            QFile(path("dump.bin")).open(QIODevice::WriteOnly);
            QCOMPARE(::link(output.constData(), bytes("Log.txt").constData()), 0);
        } else {
            if (geteuid() != 0)
                QSKIP("mounting a vfat image needs root");
            const QString mkfs =
                QStandardPaths::findExecutable("mkfs.vfat", {"/sbin", "/usr/sbin"});
            if (mkfs.isEmpty())
                QSKIP("mkfs.vfat (dosfstools) is not installed");
            const QString image = path("stick.img");
            QFile(image).open(QIODevice::WriteOnly);
            QFile(image).resize(8 << 20);
            QCOMPARE(QProcess::execute(mkfs, {image}), 0);
            mountPoint = path("stick");
            QDir().mkpath(mountPoint);
            if (QProcess::execute("mount", {"-o", "loop", image, mountPoint}) != 0)
                QSKIP("this kernel cannot mount a vfat image here (no vfat or no loop devices)");
            output = (mountPoint + "/log.txt").toLocal8Bit();
        }
        BoxProcess box;
        const Run run = Dumper(box.device(), dumpArguments(output, {"--log-txt"})).finish();
        if (!mountPoint.isEmpty()) {
            const QByteArray onStick = readFile(QString::fromLocal8Bit(output));
            QProcess::execute("umount", {mountPoint});
            QCOMPARE(run.exitCode, 0);
            QCOMPARE(onStick, BoxProcess::pattern(0, End));
            return;
        }
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(readFile(path("dump.bin")), BoxProcess::pattern(0, End));
        QCOMPARE(readFile(path("Log.txt")), BoxProcess::pattern(0, End));
    }

    // --resume goes on only from a whole-block prefix of this range from this box; anything
    // else is refused and left as it was.
    void resumeOnlyWhatTheBoxMatches_data() {
        QTest::addColumn<QByteArray>("held");
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<QByteArray>("says");
        QTest::newRow("longer than the range")
            << BoxProcess::pattern(0, End + 512) << QByteArray("0") << QByteArray("more than");
        QTest::newRow("dumped from another start")
            << BoxProcess::pattern(0, 3 * 512) << QByteArray("0x200")
            << QByteArray("does not match the box at 0x600");
        QTest::newRow("another box's bytes") << QByteArray(5 * 512, '\x5A') << QByteArray("0")
                                             << QByteArray("does not match the box at 0x800");
    }
    void resumeOnlyWhatTheBoxMatches() {
        QFETCH(QByteArray, held);
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, says);
        {
            QFile f(path("dump.bin"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(held);
        }
        BoxProcess box;
        const Run run =
            Dumper(box.device(), dumpArguments(bytes("dump.bin"), {"--resume", "--start", start}))
                .finish();
        verifyOneLineFailure(run, says);
        QCOMPARE(readFile(path("dump.bin")), held);
    }

    // A name that is not valid UTF-8 is the name of the file made, and a resume finds it.
    void namesAreTheBytesGiven() {
        const QByteArray name = bytes("dump-") + "\xff\xfe" + ".bin";
        BoxProcess box;
        QCOMPARE(Dumper(box.device(), dumpArguments(name)).finish().exitCode, 0);
        const int fd = ::open(name.constData(), O_RDWR);
        QVERIFY2(fd >= 0, "the file was not made under the name given");
        QCOMPARE(::ftruncate(fd, 3 * 512 + 100), 0);
        ::close(fd);
        const Run resumed = Dumper(box.device(), dumpArguments(name, {"--resume"})).finish();
        QCOMPARE(resumed.exitCode, 0);
        QFile file;
        const int again = ::open(name.constData(), O_RDONLY);
        QVERIFY(file.open(again, QIODevice::ReadOnly, QFile::AutoCloseHandle));
        QCOMPARE(file.readAll(), BoxProcess::pattern(0, End));
        ::unlink(name.constData());
    }

    // SIGINT, SIGTERM and SIGHUP stop a run like Ctrl-C, each with its own exit code, and leave
    // whole right blocks.
    void stopSignals_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void stopSignals() {
        QFETCH(int, signal);
        BoxProcess box({"--line", "paced"});
        Dumper dumper(box.device(), dumpArguments(bytes("dump.bin")));
        waitForBytes(path("dump.bin"), 2 * 512);
        dumper.signal(signal);
        const Run run = dumper.finish(10000);
        QVERIFY2(run.exited, "killed by the signal instead of stopping the run");
        QCOMPARE(run.exitCode, 128 + signal);
        const QByteArray kept = readFile(path("dump.bin"));
        QVERIFY(kept.size() >= 2 * 512 && kept.size() % 512 == 0 && kept.size() < qsizetype(End));
        QCOMPARE(kept, BoxProcess::pattern(0, quint32(kept.size())));
    }

    // A stop that comes before the run starts still stops it; no request is sent.
    void stopBeforeTheRunStarts() {
        BoxProcess box;
        std::atomic<bool> stop{true};
        const QString output = path("dump.bin");
        std::FILE* sink = std::fopen("/dev/null", "w");
        const int code = DumpCommandLine::RunHalvernDump(
            {"--device", box.device(), "--end", "0x1000", "-o", output, "--quiet"}, {}, sink, sink,
            false, stop);
        std::fclose(sink);
        QCOMPARE(code, DumpCommandLine::ExitInterrupted);
        box.stop();
        QVERIFY(box.requests().isEmpty());
        QVERIFY(!QFile::exists(output)); // nothing kept, no file
    }

    // A second Ctrl-C ends the program at once, even while it waits on a box that is silent.
    void secondInterruptEndsAtOnce() {
        BoxProcess box({"--silent"});
        Dumper dumper(box.device(), dumpArguments(bytes("dump.bin")));
        QTest::qWait(400);
        dumper.signal(SIGINT);
        QTest::qWait(5);
        QElapsedTimer clock;
        clock.start();
        dumper.signal(SIGINT);
        const Run run = dumper.finish(5000);
        QVERIFY(run.exited);
        QVERIFY2(
            run.exitCode == DumpCommandLine::ExitInterrupted,
            qPrintable(
                QStringLiteral("exit %1: %2").arg(run.exitCode).arg(QString::fromUtf8(run.err))));
        QVERIFY2(clock.elapsed() < 150, qPrintable(QString::number(clock.elapsed())));
    }

    // A closed pipe on standard output or error does not kill the program before its file is
    // whole.
    void closedPipesDoNotKill() {
        BoxProcess box;
        int out[2], err[2];
        QCOMPARE(::pipe(out), 0);
        QCOMPARE(::pipe(err), 0);
        ::close(out[0]);
        ::close(err[0]);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HALVERN_COM1", box.device().toLocal8Bit().constData(), 1);
            dup2(out[1], 1);
            dup2(err[1], 2);
            const QByteArray output = bytes("dump.bin");
            execl(HALVERN_DUMP_PATH, HALVERN_DUMP_PATH, "--port", "COM1", "--end", "0x1000", "-o",
                  output.constData(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        QVERIFY2(WIFEXITED(status), "killed by a signal");
        QCOMPARE(readFile(path("dump.bin")), BoxProcess::pattern(0, 0x1000));
    }
};

QTEST_GUILESS_MAIN(tst_FileFaults)
#include "tst_filefaults.moc"
