#include "BoxCore.h"
#include "MemoryRead.h"
#include "support/BoxProcess.h"
#include "support/PtyPeer.h"
#include "support/SimulatedBox.h"

#include "BoxFlags.h"
#include "Checksum.h"
#include "Dialect.h"
#include "ReplyLines.h"

#include <fcntl.h>
#include <poll.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QtTest>
#include <unistd.h>

namespace {

QByteArray memoryBytes(const box::Memory& memory, quint32 start, quint32 size) {
    QByteArray bytes;
    for (quint32 a = start; a < start + size; ++a)
        bytes.append(char(memory.at(a)));
    return bytes;
}

// Sends a request to a running box and times the reply's first and last characters.
struct TimedReply {
    QByteArray text;
    qint64 spreadMs = 0;
};

TimedReply requestFrom(const QString& device, const QByteArray& request) {
    TimedReply result;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return result;
    ::write(fd, request.constData(), size_t(request.size()));
    QElapsedTimer clock;
    qint64 first = -1, last = -1;
    clock.start();
    while (clock.elapsed() < 3000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, result.text.isEmpty() ? 2000 : 100) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (first < 0)
            first = clock.nsecsElapsed();
        last = clock.nsecsElapsed();
        result.text.append(buffer, n);
    }
    ::close(fd);
    result.spreadMs = (last - first) / 1000000;
    return result;
}

// A client that sends batches of requests (each batch in one go) and reads until the line has been
// quiet for `quietMs` after each: everything it received, NULs dropped as the tool's port does.
using Batches = QList<QList<quint32>>;
constexpr int QuietMs = 300;

QByteArray requestText(const QList<quint32>& batch) {
    QByteArray text;
    for (quint32 address : batch)
        text += "400 " + QByteArray::number(address, 16).toUpper() + " 200\r\n";
    return text;
}

QByteArray exchangeTexts(const QString& device, const QList<QByteArray>& texts);

QByteArray exchangeWithProcess(const QString& device, const Batches& batches) {
    QList<QByteArray> texts;
    for (const auto& batch : batches)
        texts.append(requestText(batch));
    return exchangeTexts(device, texts);
}

// What came before a send failed is in `received`.
void exchangeWithSimulation(SimulatedBox& box, const Batches& batches, QByteArray& received) {
    for (const auto& batch : batches) {
        box.send(requestText(batch));
        while (box.waitForInput(std::chrono::milliseconds(QuietMs)))
            received += box.read();
    }
}

// How many bytes block `block` and the block after it differ in.
int bytesApart(const box::Memory& memory, quint32 block) {
    int differ = 0;
    for (quint32 i = 0; i < box::BlockSize; ++i)
        differ +=
            memory.at(block * box::BlockSize + i) != memory.at((block + 1) * box::BlockSize + i);
    return differ;
}

// What arrives from the simulation for `request`, with the virtual time each part came at.
struct Arrival {
    double atMs = 0;
    QByteArray text;
};
QList<Arrival> arrivalsFor(SimulatedBox& box, const QByteArray& requests) {
    QList<Arrival> arrivals;
    box.send(requests);
    while (box.waitForInput(std::chrono::milliseconds(2000)))
        arrivals.append({box.nowMs(), box.read()});
    return arrivals;
}

// Raw texts, each sent in one go, read until the line has been quiet for QuietMs.
using Texts = QList<QByteArray>;

QByteArray exchangeTexts(const QString& device, const Texts& texts) {
    QByteArray received;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return "cannot open " + device.toLocal8Bit();
    for (const QByteArray& text : texts) {
        if (::write(fd, text.constData(), size_t(text.size())) != text.size())
            break;
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, QuietMs) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
    }
    ::close(fd);
    received.removeIf([](char c) { return c == '\0'; });
    return received;
}

QByteArray exchangeTexts(SimulatedBox& box, const Texts& texts) {
    QByteArray received;
    for (const QByteArray& text : texts) {
        box.send(text);
        while (box.waitForInput(std::chrono::milliseconds(QuietMs)))
            received += box.read();
        // What came at once (an echo with no answer after it) waits without waking a wait.
        received += box.read();
    }
    return received;
}

// One console session, with the program on its pseudo-terminal or with its simulation: a
// command is sent and what comes back is read until the console has prompted `prompts` times
// (a prompt at the start of a line), or has been quiet for two seconds.
class Session {
public:
    explicit Session(const QString& device)
        : m_fd(::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY)) {}
    explicit Session(SimulatedBox& box) : m_box(&box) {}
    ~Session() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    QByteArray ask(const QByteArray& command, const QByteArray& prompt, int prompts = 1) {
        QByteArray received;
        const auto done = [&] {
            return received.count("\n" + prompt) >= prompts && received.endsWith(prompt);
        };
        if (m_box) {
            m_box->send(command);
            while (!done() && m_box->waitForInput(std::chrono::milliseconds(2000)))
                received += m_box->read();
            return received;
        }
        if (m_fd < 0 || ::write(m_fd, command.constData(), size_t(command.size())) < 0)
            return "cannot talk to the box";
        pollfd p{m_fd, POLLIN, 0};
        while (!done() && poll(&p, 1, 2000) > 0) {
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            received.append(buffer, n);
        }
        return received;
    }

private:
    int m_fd = -1;
    SimulatedBox* m_box = nullptr;
};

console::Dialect dialectNamed(const QString& name, const console::DialectOptions& options = {}) {
    const console::DialectResult made = console::MakeDialect(name, options);
    if (!made.dialect)
        qFatal("no dialect %s: %s", qPrintable(name), qPrintable(made.error));
    return *made.dialect;
}

// The flags that start a box speaking the dialect's console.
QStringList consoleFlags(const QString& name, const QStringList& more) {
    return QStringList{"--console", name} + more;
}

} // namespace

class tst_HalvernBox : public QObject {
    Q_OBJECT
private slots:
    void replyDecodesToMemory_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<bool>("image");
        QTest::newRow("0") << 0u << false;
        QTest::newRow("0x200") << 0x200u << false;
        QTest::newRow("0xFFFE00") << 0xFFFE00u << false;
        QTest::newRow("image") << 0x200u << true;
        QTest::newRow("past the image") << 0x400u << true;
    }
    void replyDecodesToMemory() {
        QFETCH(quint32, address);
        QFETCH(bool, image);
        std::vector<std::uint8_t> bytes(0x500);
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = std::uint8_t(i * 7);
        const box::Memory memory = image ? box::Memory(bytes) : box::Memory();
        const std::string reply = box::formatReply(memory, {address, 0x200});
        QCOMPARE(int(reply.size()), MemoryRead::AcceptedReplyLength);
        const QByteArray decoded = MemoryRead::DecodeReply(QByteArray::fromStdString(reply));
        QCOMPARE(decoded, memoryBytes(memory, address, 0x200));
        if (image && address >= bytes.size())
            QCOMPARE(decoded, QByteArray(0x200, char(0xFF)));
    }

    void otherLengthsRoundUp() {
        const std::string reply = box::formatReply(box::Memory(), {0, 0x11});
        QCOMPARE(QByteArray::fromStdString(reply).count("\r\n"), 1 + 2);
        QCOMPARE(MemoryRead::DecodeReply(QByteArray::fromStdString(reply)).size(), 0x11);
    }

    void requestsParsed_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("address");
        QTest::newRow("request") << "400 100000 200" << true << 0x100000u;
        QTest::newRow("lower case") << "400 ff 200" << true << 0xFFu;
        QTest::newRow("other command") << "401 0 200" << false << 0u;
        QTest::newRow("missing length") << "400 0" << false << 0u;
        QTest::newRow("not hexadecimal") << "400 0x0 200" << false << 0u;
        QTest::newRow("console noise") << "help" << false << 0u;
    }
    void requestsParsed() {
        QFETCH(QString, line);
        QFETCH(bool, valid);
        QFETCH(quint32, address);
        const auto request = box::parseRequest(line.toStdString());
        QCOMPARE(request.has_value(), valid);
        if (valid)
            QCOMPARE(request->address, address);
    }

    void linesEndAnyWay() {
        box::LineSplitter splitter;
        const std::string input = "a\r\nb\rc\nd\r";
        const auto first = splitter.feed(input.data(), 5); // "a\r\nb\r" arrives split
        const auto rest = splitter.feed(input.data() + 5, input.size() - 5);
        std::vector<std::string> lines = first;
        lines.insert(lines.end(), rest.begin(), rest.end());
        QCOMPARE(lines, (std::vector<std::string>{"a", "b", "c", "d"}));
    }

    void sameSeedSameFaults() {
        box::Faults faults;
        faults.dropRate = 0.01;
        faults.noiseRate = 0.01;
        faults.strayLfRate = 0.5;
        faults.shortRate = 0.5;
        const std::string clean = box::formatReply(box::Memory(), {0, 0x200});
        const auto run = [&](std::uint64_t seed) {
            box::FaultInjector injector(faults, seed);
            std::vector<std::string> answers;
            for (int i = 0; i < 20; ++i)
                answers.push_back(injector.answer(clean).text);
            return answers;
        };
        QCOMPARE(run(7), run(7));
        QVERIFY(run(7) != run(8));
    }

    void shortReplyKeepsLength() {
        box::Faults faults;
        faults.shortRate = 1;
        box::FaultInjector injector(faults, 1);
        const std::string clean = box::formatReply(box::Memory(), {0, 0x200});
        const QByteArray reply = QByteArray::fromStdString(injector.answer(clean).text);
        QCOMPARE(reply.size(), MemoryRead::AcceptedReplyLength);
        QCOMPARE(MemoryRead::DecodeReply(reply).size(), 511);
    }

    // The simulation on a virtual clock says what halvern-box says, character for character, for
    // the same flags and the same requests: the faults (drawn from the same seed), the queue,
    // the answers given twice, the prompts, the echo and the first lines.
    void simulationSaysWhatTheBoxSays_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<Batches>("batches");
        const Batches oneByOne{{0}, {0x200}, {0x400}, {0x600}, {0x800}};
        const Batches queued{{0, 0x200, 0x400}, {0x600}, {0x800, 0xA00}};
        QTest::newRow("plain") << QStringList{} << oneByOne;
        QTest::newRow("queued requests, thinks 5-40 ms")
            << QStringList{"--think", "5", "--think-jitter", "35"} << queued;
        QTest::newRow("character faults") << QStringList{"--seed",
                                                         "3",
                                                         "--noise-rate",
                                                         "0.003",
                                                         "--drop-rate",
                                                         "0.003",
                                                         "--nul-rate",
                                                         "0.01",
                                                         "--stray-lf-rate",
                                                         "0.5",
                                                         "--short-rate",
                                                         "0.3",
                                                         "--extra-text-rate",
                                                         "0.5"}
                                          << oneByOne;
        QTest::newRow("twice, answered twice, prompt, console lines")
            << QStringList{"--seed",
                           "4",
                           "--twice-rate",
                           "0.5",
                           "--answer-twice-rate",
                           "0.5",
                           "--prompt",
                           "\\r\\n> ",
                           "--prompt-ms",
                           "8",
                           "--console-rate",
                           "0.5",
                           "--blank-header"}
            << queued;
        QTest::newRow("echo, paced") << QStringList{"--echo", "--line", "paced"} << queued;
        QTest::newRow("first line shows the newest request, answered twice")
            << QStringList{"--header-newest", "--answer-twice-at", "2", "--think", "20"} << queued;
        QTest::newRow("deaf while sending")
            << QStringList{"--deaf-while-sending", "--line", "usb"} << queued;
        QTest::newRow("skips, another layout, a pause")
            << QStringList{"--skip-first",  "2",   "--header-width", "92",
                           "--pause-after", "900", "--pause-ms",     "50"}
            << oneByOne;
        QTest::newRow("hangs up after 2") << QStringList{"--hangup-after", "2"} << oneByOne;
        QTest::newRow("nearly alike, volatile, answered twice 80 ms later")
            << QStringList{"--memory",       "counter", "--volatile",        "300-500",
                           "--think",        "20",      "--answer-twice-at", "2",
                           "--twice-gap-ms", "80"}
            << queued;
        QTest::newRow("its own first line, a copy 120 ms later, flash layout")
            << QStringList{"--header-text",  "0x%08X", "--twice-at", "3",
                           "--twice-gap-ms", "120",    "--memory",   "flash-layout"}
            << queued;
        QTest::newRow("answers with the block asked before")
            << QStringList{"--answer-previous", "--memory", "near8", "--blank-header"} << queued;
    }
    void simulationSaysWhatTheBoxSays() {
        QFETCH(QStringList, flags);
        QFETCH(Batches, batches);
        BoxProcess process(flags);
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        const QByteArray fromProcess = exchangeWithProcess(process.device(), batches);
        SimulatedBox simulation(flags);
        QByteArray fromSimulation;
        try {
            exchangeWithSimulation(simulation, batches, fromSimulation);
        } catch (const std::runtime_error& error) {
            // Only a box that hung up refuses what is sent.
            QVERIFY2(simulation.hungUp(), error.what());
            QVERIFY(QByteArray(error.what()).contains("the device was lost"));
            QVERIFY(!simulation.isOpen());
        }
        QVERIFY(!fromProcess.isEmpty());
        QCOMPARE(fromSimulation, fromProcess);
        const auto logged = process.requests();
        const auto simulated = simulation.requests();
        QCOMPARE(simulated.size(), logged.size());
        for (qsizetype i = 0; i < logged.size(); ++i) {
            QCOMPARE(simulated[i].address, logged[i].address);
            QCOMPARE(simulated[i].answer, logged[i].answer);
        }
    }

    // Every kind of memory holds what its name promises: neighbouring blocks as far apart as
    // it says over the first 300 blocks (past a carry of the count), through the flag as the
    // box reads it.
    void memoryKindsAreAsNearlyAlikeAsTheySay_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("fewest");
        QTest::addColumn<int>("most");
        QTest::newRow("pattern") << "pattern" << 450 << 512;
        QTest::newRow("counter") << "counter" << 1 << 2;
        QTest::newRow("index-records") << "index-records" << 1 << 2;
        QTest::newRow("erased-sequence") << "erased-sequence" << 1 << 1;
        QTest::newRow("near3") << "near3" << 3 << 3;
        QTest::newRow("near8") << "near8" << 8 << 8;
    }
    void memoryKindsAreAsNearlyAlikeAsTheySay() {
        QFETCH(QString, kind);
        QFETCH(int, fewest);
        QFETCH(int, most);
        const box::Memory memory = BoxProcess::memoryOf({"--memory", kind});
        int least = box::BlockSize, largest = 0;
        for (quint32 block = 0; block < 300; ++block) {
            least = qMin(least, bytesApart(memory, block));
            largest = qMax(largest, bytesApart(memory, block));
        }
        QVERIFY2(least >= fewest && largest <= most,
                 qPrintable(QStringLiteral("%1 to %2 bytes apart").arg(least).arg(largest)));
        if (kind == "erased-sequence")
            QCOMPARE(BoxProcess::bytesOf(memory, 0x201, 0x400), QByteArray(511, char(0xFF)));
    }

    // The flash layout: data, erased blocks each with a numbered header, erased, then data.
    void flashLayoutHasItsRegions() {
        const box::Memory memory = BoxProcess::memoryOf({"--memory", "flash-layout"});
        const auto block = [&](quint32 n) {
            return BoxProcess::bytesOf(memory, n * 512, (n + 1) * 512);
        };
        QCOMPARE(BoxProcess::bytesOf(memory, 0, 16 * 512), BoxProcess::pattern(0, 16 * 512));
        for (quint32 n = 16; n < 64; ++n) {
            QVERIFY(block(n).startsWith("UBI#"));
            QCOMPARE(block(n).mid(16), QByteArray(512 - 16, char(0xFF)));
            if (n > 16)
                QCOMPARE(bytesApart(memory, n - 1), 1);
        }
        for (quint32 n = 64; n < 136; ++n)
            QCOMPARE(block(n), QByteArray(512, char(0xFF)));
        QCOMPARE(BoxProcess::bytesOf(memory, 136 * 512, 160 * 512),
                 BoxProcess::pattern(136 * 512, 160 * 512));
    }

    // A volatile region changes on every read, the same way for every byte of one read, and
    // the memory around it never does.
    void volatileMemoryChangesOnEveryRead() {
        SimulatedBox box({"--volatile", "0x280-0x300", "--memory", "counter"});
        const QByteArray stable = box.memory(0x200, 0x400);
        QByteArray previous;
        for (int read = 1; read <= 300; ++read) {
            const QList<Arrival> arrivals = arrivalsFor(box, "400 200 200\r\n");
            QCOMPARE(arrivals.size(), 1);
            const QByteArray bytes = MemoryRead::DecodeReply(arrivals[0].text);
            QCOMPARE(bytes.left(0x80), stable.left(0x80));
            QCOMPARE(bytes.mid(0x100), stable.mid(0x100));
            const char mask = char(bytes[0x80] ^ stable[0x80]);
            QVERIFY2(mask != 0, qPrintable(QString::number(read)));
            for (int i = 0x80; i < 0x100; ++i)
                QCOMPARE(char(bytes[i] ^ stable[i]), mask);
            QVERIFY(bytes != previous);
            previous = bytes;
        }
    }

    // A first line of the console's own: the address as the format shows it, the reply as
    // long as ever and its data as the box holds it.
    void headerTextShowsTheAddressItsWay_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::newRow("0x%08X") << "0x%08X" << QByteArray("0x00000600");
        QTest::newRow("%x") << "%x" << QByteArray("600");
        QTest::newRow("a percent sign, decimal") << "at %% %06u:" << QByteArray("at % 001536:");
    }
    void headerTextShowsTheAddressItsWay() {
        QFETCH(QString, format);
        QFETCH(QByteArray, firstLine);
        SimulatedBox box({"--header-text", format});
        const QList<Arrival> arrivals = arrivalsFor(box, "400 600 200\r\n");
        QCOMPARE(arrivals.size(), 1);
        const QByteArray& reply = arrivals[0].text;
        QCOMPARE(reply.size(), MemoryRead::AcceptedReplyLength);
        QCOMPARE(reply.left(reply.indexOf("\r\n")).trimmed(), firstLine);
        QCOMPARE(MemoryRead::DecodeReply(reply), BoxProcess::pattern(0x600, 0x800));
    }

    void headerTextsThatAreRefused_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("a string") << QStringList{"--header-text", "%s"};
        QTest::newRow("two addresses") << QStringList{"--header-text", "%X %X"};
        QTest::newRow("a lone percent sign") << QStringList{"--header-text", "100%"};
        QTest::newRow("a signed number") << QStringList{"--header-text", "%d"};
        QTest::newRow("a width too wide") << QStringList{"--header-text", "%01000X"};
        QTest::newRow("two lines") << QStringList{"--header-text", "a\nb"};
        QTest::newRow("with --blank-header")
            << QStringList{"--header-text", "%X", "--blank-header"};
    }
    void headerTextsThatAreRefused() {
        QFETCH(QStringList, flags);
        QStringList arguments = flags;
        arguments.replaceInStrings("\\n", "\n");
        const BoxFlags parsed = ParseBoxFlags(arguments);
        QVERIFY2(QString::fromStdString(parsed.problem).startsWith("--header-text"),
                 parsed.problem.c_str());
    }

    // Every reply carries the block asked before it under a first line naming the block asked:
    // asked twice in a row, a block comes back right the second time.
    void answerPreviousLagsOneReply() {
        SimulatedBox box({"--answer-previous", "--memory", "near3"});
        const QList<quint32> asked{0x400, 0x1000, 0x1000, 0x200};
        quint32 before = 0x200; // the first reply: the block below the one asked
        for (const quint32 address : asked) {
            const QList<Arrival> arrivals =
                arrivalsFor(box, "400 " + QByteArray::number(address, 16) + " 200\r\n");
            QCOMPARE(arrivals.size(), 1);
            const QByteArray& reply = arrivals[0].text;
            QVERIFY(reply.startsWith(
                "400 " + QByteArray::number(address, 16).toUpper().rightJustified(8, '0')));
            QCOMPARE(MemoryRead::DecodeReply(reply), box.memory(before, before + 0x200));
            before = address;
        }
    }

    // The copy of a reply, or a second answer, comes the gap after the reply, and nothing comes
    // in between: the next request waits for it.
    void aCopyComesAfterItsGap_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<double>("gapMs");
        QTest::newRow("sent twice, 80 ms apart")
            << QStringList{"--twice-at", "1", "--twice-gap-ms", "80"} << 80.0;
        QTest::newRow("sent twice, 900 ms apart")
            << QStringList{"--twice-rate", "1", "--twice-gap-ms", "900"} << 900.0;
        QTest::newRow("answered twice, 900 ms apart")
            << QStringList{"--answer-twice-at", "1", "--twice-gap-ms", "900"} << 900.0;
    }
    void aCopyComesAfterItsGap() {
        QFETCH(QStringList, flags);
        QFETCH(double, gapMs);
        SimulatedBox box(flags);
        const QList<Arrival> arrivals = arrivalsFor(box, "400 0 200\r\n400 200 200\r\n");
        QVERIFY(arrivals.size() >= 3);
        const QByteArray first =
            QByteArray::fromStdString(box::formatReply(box::Memory(), {0, 0x200}));
        QCOMPARE(arrivals[0].text, first);
        QCOMPARE(arrivals[1].text, first);
        QVERIFY2(qAbs(arrivals[1].atMs - arrivals[0].atMs - gapMs) < 0.1,
                 qPrintable(QString::number(arrivals[1].atMs - arrivals[0].atMs)));
        QVERIFY(arrivals[2].text.startsWith("400 00000200"));
        QVERIFY(arrivals[2].atMs > arrivals[1].atMs);
    }

    // Each flag of halvern-box is in its --help.
    void helpNamesEveryFlag() {
        QProcess help;
        help.start(BoxProcess::programPath(), {"--help"});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        std::vector<std::string> names = box::switchFlags();
        names.insert(names.end(), box::valueFlags().begin(), box::valueFlags().end());
        for (const std::string& name : names)
            QVERIFY2(text.contains(QByteArray("--") + name.c_str() + ' '), name.c_str());
    }

    // The schedule of an answer: each part starts when the one before it is done, in order.
    void answerScheduleInOrder() {
        box::Answer answer;
        answer.text = std::string(1882, 'x');
        answer.thinkMs = 30;
        answer.pauseAtChar = 900;
        answer.pauseMs = 100;
        answer.sentTwice = true;
        answer.prompt = "> ";
        answer.promptMs = 8;
        answer.secondAnswerMs = 20;
        answer.afterText = "log\r\n";
        answer.afterDelayMs = 5;
        const auto schedule = box::answerSchedule(answer, box::LineMode::Paced);
        using Part = box::Piece::Part;
        std::string reply, again, second;
        std::vector<Part> order;
        for (const box::Piece& piece : schedule.pieces) {
            if (piece.part == Part::Reply)
                reply += piece.text;
            else if (piece.part == Part::Again)
                again += piece.text;
            else if (piece.part == Part::SecondAnswer)
                second += piece.text;
            if (order.empty() || order.back() != piece.part)
                order.push_back(piece.part);
        }
        QCOMPARE(reply, answer.text);
        QCOMPARE(again, answer.text);
        QCOMPARE(second, answer.text);
        QCOMPARE(order, (std::vector<Part>{Part::Reply, Part::Again, Part::Prompt,
                                           Part::SecondAnswer, Part::Prompt, Part::ConsoleLine}));
        for (std::size_t i = 1; i < schedule.pieces.size(); ++i)
            QVERIFY(schedule.pieces[i].at >= schedule.pieces[i - 1].at);
        const auto ms = [](std::chrono::nanoseconds t) {
            return std::chrono::duration<double, std::milli>(t).count();
        };
        const double line = 1882 * 10 / 115.2;
        // The first slice after the think; the whole reply takes the line's time and the pause.
        QVERIFY(std::abs(ms(schedule.pieces.front().at) - (30 + 8 * 10 / 115.2)) < 0.01);
        const auto lastOf = [&](Part part) {
            double last = 0;
            for (const box::Piece& piece : schedule.pieces)
                if (piece.part == part)
                    last = ms(piece.at);
            return last;
        };
        QVERIFY(std::abs(lastOf(Part::Reply) - (30 + line + 100)) < 0.01);
        QVERIFY(std::abs(lastOf(Part::Again) - (30 + 2 * line + 100)) < 0.01);
        QVERIFY(schedule.secondAnswerAt.has_value());
        QVERIFY(std::abs(ms(*schedule.secondAnswerAt) - (30 + 2 * line + 100 + 8 + 20)) < 0.01);
        QVERIFY(std::abs(ms(schedule.end) - (30 + 3 * line + 100 + 8 + 20 + 8 + 5)) < 0.01);
        QCOMPARE(schedule.pieces.back().text, answer.afterText);

        // Nothing to say takes no time at all.
        box::Answer silent;
        silent.thinkMs = 500;
        QVERIFY(box::answerSchedule(silent, box::LineMode::Paced).pieces.empty());
        QCOMPARE(box::answerSchedule(silent, box::LineMode::Paced).end.count(), 0);
    }

    void scheduleSpansLineTime_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("expectedMs");
        const double line = 1882 * 10 / 115.2; // ms at 115200 baud
        QTest::newRow("paced") << "paced" << line;
        // 30 full packets, then the last 22 characters when the latency timer runs out.
        QTest::newRow("usb") << "usb" << (30 * 62 * 10 / 115.2 + 16);
        QTest::newRow("latency") << "latency" << 176.0;
    }
    void scheduleSpansLineTime() {
        QFETCH(QString, mode);
        QFETCH(double, expectedMs);
        const auto slices = box::deliverySchedule(*box::parseLineMode(mode.toStdString()), 1882);
        std::size_t total = 0;
        for (const auto& slice : slices)
            total += slice.size;
        QCOMPARE(total, std::size_t(1882));
        const double lastMs = std::chrono::duration<double, std::milli>(slices.back().at).count();
        QVERIFY2(std::abs(lastMs - expectedMs) <= expectedMs * 0.10,
                 qPrintable(QStringLiteral("%1 ms, expected %2").arg(lastMs).arg(expectedMs)));
    }

    // The real program: the reply arrives over the time the line takes, not at once.
    void deliveryOverTime_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<double>("expectedMs");
        QTest::newRow("instant") << "instant" << 0.0;
        QTest::newRow("paced") << "paced" << 1874 * 10 / 115.2; // first slice to last
        QTest::newRow("usb") << "usb" << (29 * 62 * 10 / 115.2 + 16);
        QTest::newRow("latency") << "latency" << 160.0;
    }
    void deliveryOverTime() {
        QFETCH(QString, mode);
        QFETCH(double, expectedMs);
        BoxProcess box({"--line", mode});
        QVERIFY2(box.isRunning(), qPrintable(box.error()));
        const TimedReply reply = requestFrom(box.device(), "400 200 200\r\n");
        QCOMPARE(reply.text.size(), MemoryRead::AcceptedReplyLength);
        QCOMPARE(MemoryRead::DecodeReply(reply.text), BoxProcess::pattern(0x200, 0x400));
        QVERIFY2(
            std::abs(double(reply.spreadMs) - expectedMs) <= qMax(expectedMs * 0.10, 3.0),
            qPrintable(QStringLiteral("%1 ms, expected %2").arg(reply.spreadMs).arg(expectedMs)));
        const auto logged = box.requests();
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged[0].address, 0x200u);
        QCOMPARE(logged[0].answer, QStringLiteral("reply"));
    }

    // Every console's read, as the dialect library asks it, parses back (ParseReply,
    // CheckReply) to the box's memory, from the program and from its simulation alike, whatever
    // its memory, its echo, its line and the think before its replies.
    void dialectReadsParseBackToMemory_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<quint32>("length");
        QTest::addColumn<bool>("echo");
        QTest::newRow("md.b") << "md.b" << QStringList{} << 0x1000u << 0x200u << true;
        QTest::newRow("md.b unaligned, short last line, no echo")
            << "md.b" << QStringList{"--no-echo"} << 0x1003u << 0x25u << false;
        QTest::newRow("md.b nearly alike, thinks 5-25 ms")
            << "md.b" << QStringList{"--memory", "near3", "--think", "5", "--think-jitter", "20"}
            << 0x10000u << 0x400u << true;
        QTest::newRow("md.l") << "md.l" << QStringList{} << 0x2000u << 0x100u << true;
        QTest::newRow("dm, paced")
            << "dm" << QStringList{"--line", "paced"} << 0x1000u << 0x200u << true;
        QTest::newRow("dump, usb")
            << "dump" << QStringList{"--line", "usb"} << 0x3000u << 0x200u << true;
        QTest::newRow("dump, erased flash")
            << "dump" << QStringList{"--memory", "flash-layout"} << 0x9000u << 0x200u << true;
        QTest::newRow("hexdump") << "hexdump" << QStringList{} << 0x4000u << 0x200u << true;
        QTest::newRow("hexdump, counter memory")
            << "hexdump" << QStringList{"--memory", "counter"} << 0x20000u << 0x1000u << true;
    }
    void dialectReadsParseBackToMemory() {
        QFETCH(QString, name);
        QFETCH(QStringList, flags);
        QFETCH(quint32, address);
        QFETCH(quint32, length);
        QFETCH(bool, echo);
        flags = consoleFlags(name, flags);
        console::DialectOptions options;
        options.byteOrder = console::ByteOrder::Little;
        const console::Dialect dialect = dialectNamed(name, options);
        const QByteArray request = console::RequestText(dialect, address, length);
        QVERIFY(!request.isEmpty());
        BoxProcess process(flags);
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        SimulatedBox simulation(flags);
        const QByteArray expected =
            BoxProcess::bytesOf(BoxProcess::memoryOf(flags), address, address + length);
        const QByteArray prompt = dialect.prompts.first();
        const QByteArray fromProcess = Session(process.device()).ask(request, prompt);
        const QByteArray fromSimulation = Session(simulation).ask(request, prompt);
        QCOMPARE(fromSimulation, fromProcess);
        const console::ParsedReply reply =
            console::ParseReply(dialect, fromProcess, address, length);
        const console::Coverage coverage = console::CheckReply(reply, address, length);
        QVERIFY2(coverage.complete(), qPrintable(coverage.problem + "\n" + fromProcess));
        QCOMPARE(coverage.bytes, expected);
        QCOMPARE(reply.count(console::ReplyLine::Kind::Echo), echo ? 1 : 0);
        QCOMPARE(reply.count(console::ReplyLine::Kind::Noise), 0);
    }

    // md.l shows 32-bit values in the target's byte order: read back in that order they give
    // the memory, in the other order they do not.
    void mdlInBothByteOrders_data() {
        QTest::addColumn<QString>("order");
        QTest::newRow("little") << "little";
        QTest::newRow("big") << "big";
    }
    void mdlInBothByteOrders() {
        QFETCH(QString, order);
        const QStringList flags{"--console", "md.l", "--byte-order", order};
        const bool big = order == QLatin1String("big");
        SimulatedBox simulation(flags);
        const quint32 address = 0x8000, length = 0x80;
        const QByteArray expected = simulation.memory(address, address + length);
        const console::ByteOrder shown = big ? console::ByteOrder::Big : console::ByteOrder::Little;
        for (const console::ByteOrder given :
             {console::ByteOrder::Unknown, console::ByteOrder::Little, console::ByteOrder::Big}) {
            console::DialectOptions options;
            options.byteOrder = given;
            const console::Dialect dialect = dialectNamed("md.l", options);
            const QByteArray text =
                Session(simulation).ask(console::RequestText(dialect, address, length), "=> ");
            const console::ParsedReply reply = console::ParseReply(dialect, text, address, length);
            const console::Coverage coverage = console::CheckReply(reply, address, length);
            if (given == console::ByteOrder::Unknown || given == shown) {
                // The ASCII column shows the order the values are in.
                QCOMPARE(reply.byteOrder, shown);
                QVERIFY2(coverage.complete(), qPrintable(coverage.problem + "\n" + text));
                QCOMPARE(coverage.bytes, expected);
            } else {
                QVERIFY(!coverage.complete() || coverage.bytes != expected);
            }
        }
    }

    // U-Boot runs an empty line as the last command again, and md then shows the next stretch;
    // a request ended by CR LF is run twice (its LF is the empty line). crc32 again sums the
    // same range. After a command that failed an empty line only prompts.
    void ubootEmptyLineRepeats_data() {
        QTest::addColumn<bool>("program");
        QTest::newRow("halvern-box") << true;
        QTest::newRow("simulation") << false;
    }
    void ubootEmptyLineRepeats() {
        QFETCH(bool, program);
        const QStringList flags{"--console", "md.b", "--memory", "counter"};
        BoxProcess process(program ? flags : QStringList{"--silent"});
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        SimulatedBox simulation(flags);
        Session session = program ? Session(process.device()) : Session(simulation);
        const console::Dialect dialect = dialectNamed("md.b");
        const box::Memory memory = BoxProcess::memoryOf(flags);
        const auto shows = [&](const QByteArray& text, quint32 address, quint32 length) {
            const console::Coverage coverage = console::CheckReply(
                console::ParseReply(dialect, text, address, length), address, length);
            return coverage.complete() && coverage.linesOutside == 0 &&
                   coverage.bytes == BoxProcess::bytesOf(memory, address, address + length);
        };
        QVERIFY(shows(session.ask("md.b 1000 40\r", "=> "), 0x1000, 0x40));
        QVERIFY(shows(session.ask("\r", "=> "), 0x1040, 0x40));
        QVERIFY(shows(session.ask("\r", "=> "), 0x1080, 0x40));
        const QByteArray twice = session.ask("md.b 2000 20\r\n", "=> ", 2);
        const qsizetype second = twice.indexOf("=> ") + 3;
        QVERIFY(shows(twice.left(second), 0x2000, 0x20));
        QVERIFY(shows(twice.mid(second), 0x2020, 0x20));
        const QByteArray sum = session.ask("crc32 3000 100\r", "=> ");
        QVERIFY(sum.contains("crc32 for 00003000 ... 000030ff ==> "));
        QCOMPARE(session.ask("\r", "=> "), "\r\n" + sum.mid(sum.indexOf("\r\n") + 2));
        QVERIFY(session.ask("nosuch\r", "=> ").contains("Unknown command 'nosuch'"));
        QCOMPARE(session.ask("\r", "=> "), QByteArray("\r\n=> "));
    }

    // Each console's checksum command answers what console::ComputeChecksum makes of the
    // box's memory over that range, read back by the library's parser.
    void checksumsAreTheMemorys_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("md5");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<quint32>("length");
        QTest::newRow("crc32") << "md.b" << false << QStringList{} << 0x1000u << 0x200u;
        QTest::newRow("crc32, md.l, nearly alike")
            << "md.l" << false << QStringList{"--memory", "near8"} << 0x40000u << 0x2000u;
        QTest::newRow("RedBoot cksum") << "dump" << false << QStringList{} << 0x3000u << 0x800u;
        QTest::newRow("dd | cksum") << "hexdump" << false << QStringList{} << 0x4000u << 0x400u;
        QTest::newRow("dd | cksum, odd range")
            << "hexdump" << false << QStringList{"--memory", "erased-sequence"} << 0x4201u << 0x37u;
        QTest::newRow("dd | md5sum") << "hexdump" << true << QStringList{} << 0x8000u << 0x200u;
        QTest::newRow("dd | cksum of another file")
            << "hexdump" << false << QStringList{"--file", "/dev/mtdblock3"} << 0x0u << 0x200u;
    }
    void checksumsAreTheMemorys() {
        QFETCH(QString, name);
        QFETCH(bool, md5);
        QFETCH(QStringList, flags);
        QFETCH(quint32, address);
        QFETCH(quint32, length);
        flags = consoleFlags(name, flags);
        console::DialectOptions options;
        if (md5)
            options.shellChecksum = console::ChecksumKind::Md5;
        if (const int file = int(flags.indexOf("--file")); file >= 0)
            options.file = flags[file + 1].toLatin1();
        const console::Dialect dialect = dialectNamed(name, options);
        const QByteArray request = console::ChecksumRequestText(dialect, address, length);
        QVERIFY(!request.isEmpty());
        BoxProcess process(flags);
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        SimulatedBox simulation(flags);
        const QByteArray prompt = dialect.prompts.first();
        const QByteArray fromProcess = Session(process.device()).ask(request, prompt);
        QCOMPARE(Session(simulation).ask(request, prompt), fromProcess);
        const console::ChecksumAnswer answer =
            console::ParseChecksumReply(dialect, fromProcess, address, length);
        QVERIFY2(answer.checksum, qPrintable(answer.problem + "\n" + fromProcess));
        const QByteArray bytes = simulation.memory(address, address + length);
        QCOMPARE(*answer.checksum, console::ComputeChecksum(dialect.checksum, bytes));
        // Not a checksum of anything: one byte more gives another.
        QVERIFY(answer.checksum->digest !=
                console::ComputeChecksum(dialect.checksum,
                                         simulation.memory(address, address + length + 1))
                    .digest);
    }

    // A command that writes, erases, loads or boots, or a line that chains one behind a read,
    // runs nothing: the console answers with its own unknown-command error and its prompt, and
    // the memory reads as it did.
    void writesErasesAndBootsAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("md.b: mw.b") << "md.b" << QByteArray("mw.b 1000 0 40")
                                    << QByteArray("Unknown command 'mw.b' - try 'help'");
        QTest::newRow("md.b: erase") << "md.b" << QByteArray("erase 0 ffff")
                                     << QByteArray("Unknown command 'erase' - try 'help'");
        QTest::newRow("md.b: crc32 storing its sum")
            << "md.b" << QByteArray("crc32 1000 40 1000")
            << QByteArray("Unknown command 'crc32' - try 'help'");
        QTest::newRow("md.l: bootm") << "md.l" << QByteArray("bootm 80000000")
                                     << QByteArray("Unknown command 'bootm' - try 'help'");
        QTest::newRow("md.b: today's request")
            << "md.b" << QByteArray("400 1000 200") << QByteArray("Unknown command '400'");
        QTest::newRow("dm: flash") << "dm" << QByteArray("flash -noheader host:x flash0")
                                   << QByteArray("Invalid command: \"flash\"");
        QTest::newRow("dm: boot") << "dm" << QByteArray("boot -elf host:vmlinux")
                                  << QByteArray("*** command status = -1");
        QTest::newRow("dump: fis erase") << "dump" << QByteArray("fis erase -f 0x0 -l 0x10000")
                                         << QByteArray("** Error: Illegal command: \"fis\"");
        QTest::newRow("dump: go") << "dump" << QByteArray("go 0x1000")
                                  << QByteArray("** Error: Illegal command: \"go\"");
        QTest::newRow("hexdump: dd onto the flash")
            << "hexdump" << QByteArray("dd if=/dev/zero of=/dev/mtdblock0 bs=512 count=1")
            << QByteArray("sh: dd: not found");
        QTest::newRow("hexdump: dd | cksum writing too")
            << "hexdump" << QByteArray("dd if=/dev/mtdblock0 of=/tmp/x count=1 | cksum")
            << QByteArray("sh: dd: not found");
        QTest::newRow("hexdump: flash_erase")
            << "hexdump" << QByteArray("flash_erase /dev/mtd0 0 0")
            << QByteArray("sh: flash_erase: not found");
        QTest::newRow("hexdump: a read chained to a reboot")
            << "hexdump" << QByteArray("hexdump -v -C -s 0 -n 16 /dev/mtdblock0; reboot")
            << QByteArray("sh: hexdump: not found");
    }
    void writesErasesAndBootsAreRefused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, error);
        const QStringList flags = consoleFlags(name, {});
        BoxProcess process(flags);
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        const console::Dialect dialect = dialectNamed(name);
        const QByteArray prompt = dialect.prompts.first();
        Session session(process.device());
        const QByteArray answer = session.ask(command + "\r", prompt);
        QVERIFY2(answer.contains(error), answer.constData());
        QVERIFY(answer.startsWith(command + "\r\n"));
        QVERIFY(answer.endsWith("\r\n" + prompt));
        const QByteArray read = session.ask(console::RequestText(dialect, 0x1000, 0x40), prompt);
        const console::Coverage coverage =
            console::CheckReply(console::ParseReply(dialect, read, 0x1000, 0x40), 0x1000, 0x40);
        QVERIFY2(coverage.complete(), qPrintable(coverage.problem));
        QCOMPARE(coverage.bytes, BoxProcess::pattern(0x1000, 0x1040));
    }

    // version and help name the console they come from, for a probe that asks which it is.
    void bannersNameTheConsole_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("names");
        QTest::newRow("U-Boot version")
            << "md.b" << QByteArray("version") << QByteArray("U-Boot 20");
        QTest::newRow("U-Boot help")
            << "md.l" << QByteArray("help") << QByteArray("md        - memory display");
        QTest::newRow("CFE version") << "dm" << QByteArray("version") << QByteArray("CFE version");
        QTest::newRow("RedBoot version")
            << "dump" << QByteArray("version") << QByteArray("RedBoot(tm) bootstrap");
        QTest::newRow("RedBoot help") << "dump" << QByteArray("help") << QByteArray("dump -b");
        QTest::newRow("shell help")
            << "hexdump" << QByteArray("help") << QByteArray("Built-in commands:");
    }
    void bannersNameTheConsole() {
        QFETCH(QString, name);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, names);
        SimulatedBox simulation(consoleFlags(name, {}));
        const QByteArray prompt = dialectNamed(name).prompts.first();
        const QByteArray answer = Session(simulation).ask(command + "\r", prompt);
        QVERIFY2(answer.contains(names), answer.constData());
        QVERIFY(answer.endsWith("\r\n" + prompt));
    }

    // What each console answers to the harmless questions a probe asks, word for word as its
    // manual shows it, from the program and its simulation alike: a 400 read it does not know,
    // version, help and ?. Between the echo of the line and the prompt after the answer.
    void consolesAnswerAsTheirManualsShow_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray ubootHelp = "?         - alias for 'help'\r\n"
                                     "crc32     - checksum calculation\r\n"
                                     "help      - print command description/usage\r\n"
                                     "md        - memory display\r\n"
                                     "version   - print monitor, compiler and linker version\r\n";
        QTest::newRow("U-Boot: 400") << "md.b" << QByteArray("400 0 200")
                                     << QByteArray("Unknown command '400' - try 'help'\r\n");
        QTest::newRow("U-Boot: version")
            << "md.l" << QByteArray("version")
            << QByteArray("\r\nU-Boot 2020.01 (Dec 25 2026 - 04:00:00 +0000) halvern-box\r\n");
        QTest::newRow("U-Boot: help") << "md.b" << QByteArray("help") << ubootHelp;
        QTest::newRow("U-Boot: ?") << "md.b" << QByteArray("?") << ubootHelp;
        const QByteArray cfeUnknown = "\r\nAvailable commands: dm, help, version\r\n"
                                      "*** command status = -1\r\n";
        QTest::newRow("CFE: 400") << "dm" << QByteArray("400 0 200")
                                  << "Invalid command: \"400\"" + cfeUnknown;
        QTest::newRow("CFE: version")
            << "dm" << QByteArray("version")
            << QByteArray("CFE version 1.0.37 for BCM7xxx (32bit,SP,LE) halvern-box\r\n"
                          "*** command status = 0\r\n");
        QTest::newRow("CFE: help")
            << "dm" << QByteArray("help")
            << QByteArray("Available commands:\r\n\r\n"
                          "dm                  Dump memory or registers.\r\n"
                          "help                Obtain help for CFE commands\r\n"
                          "version             Display version information.\r\n"
                          "\r\n"
                          "For more information about a command, enter 'help command-name'\r\n"
                          "*** command status = 0\r\n");
        QTest::newRow("CFE: ?") << "dm" << QByteArray("?") << "Invalid command: \"?\"" + cfeUnknown;
        QTest::newRow("RedBoot: 400") << "dump" << QByteArray("400 0 200")
                                      << QByteArray("** Error: Illegal command: \"400\"\r\n");
        QTest::newRow("RedBoot: version")
            << "dump" << QByteArray("version")
            << QByteArray("RedBoot(tm) bootstrap and debug environment [ROM]\r\n"
                          "Release, version 2.04 - halvern-box\r\n");
        QTest::newRow("RedBoot: help")
            << "dump" << QByteArray("help")
            << QByteArray("Compute a 32bit checksum [POSIX algorithm] for a range of memory\r\n"
                          "   cksum -b <location> -l <length>\r\n"
                          "Display (hex dump) a range of memory\r\n"
                          "   dump -b <location> [-l <length>]\r\n"
                          "Help about help?\r\n"
                          "   help [<topic>]\r\n");
        QTest::newRow("RedBoot: ?")
            << "dump" << QByteArray("?") << QByteArray("** Error: Illegal command: \"?\"\r\n");
        QTest::newRow("shell: 400")
            << "hexdump" << QByteArray("400 0 200") << QByteArray("sh: 400: not found\r\n");
        QTest::newRow("shell: version")
            << "hexdump" << QByteArray("version") << QByteArray("sh: version: not found\r\n");
        QTest::newRow("shell: help")
            << "hexdump" << QByteArray("help")
            << QByteArray("Built-in commands:\r\n------------------\r\n"
                          "\t. : [ [[ cd echo exit help pwd read test type\r\n");
        QTest::newRow("shell: ?") << "hexdump" << QByteArray("?")
                                  << QByteArray("sh: ?: not found\r\n");
    }
    void consolesAnswerAsTheirManualsShow() {
        QFETCH(QString, name);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, answer);
        const QByteArray prompt = dialectNamed(name).prompts.first();
        const QByteArray expected = command + "\r\n" + answer + prompt;
        SimulatedBox simulation(consoleFlags(name, {}));
        QCOMPARE(Session(simulation).ask(command + "\r", prompt), expected);
        BoxProcess process(consoleFlags(name, {}));
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        QCOMPARE(Session(process.device()).ask(command + "\r", prompt), expected);
        // The log names the line and what the console took it for: nothing it runs. The box
        // writes it once the answer is out.
        QTRY_COMPARE(process.requests().size(), qsizetype(1));
        const auto logged = process.requests();
        QCOMPARE(logged[0].line, command);
        QCOMPARE(logged[0].command, QStringLiteral("text"));
    }

    // A read's lines as each console prints them, character for character: U-Boot's md
    // (print_buffer: " %02x" or " %08x" a value, a short line padded, four spaces before the
    // ASCII), RedBoot's dump ("%02X " a byte, the ASCII between bars, padded) and hexdump -C
    // (two spaces at the half, the ASCII of the bytes there are, the end offset last).
    void linesAsEachConsolePrintsThem_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("lines");
        QTest::newRow("md.b") << QStringList{"--console", "md.b"} << QByteArray("md.b 0 14")
                              << QByteArray("00000000: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 "
                                            "45 46    0123456789ABCDEF\r\n"
                                            "00000010: 47 48 49 4a" +
                                            QByteArray(12 * 3, ' ') + "    GHIJ\r\n");
        QTest::newRow("md.l little-endian")
            << QStringList{"--console", "md.l"} << QByteArray("md.l 0 5")
            << QByteArray("00000000: 33323130 37363534 42413938 46454443    0123456789ABCDEF\r\n"
                          "00000010: 4a494847" +
                          QByteArray(3 * 9, ' ') + "    GHIJ\r\n");
        QTest::newRow("md.l big-endian")
            << QStringList{"--console", "md.l", "--byte-order", "big"} << QByteArray("md.l 0 5")
            << QByteArray("00000000: 30313233 34353637 38394142 43444546    0123456789ABCDEF\r\n"
                          "00000010: 4748494a" +
                          QByteArray(3 * 9, ' ') + "    GHIJ\r\n");
        QTest::newRow("dump") << QStringList{"--console", "dump"} << QByteArray("dump -b 0 -l 20")
                              << QByteArray("00000000: 30 31 32 33 34 35 36 37 38 39 41 42 43 44 "
                                            "45 46 |0123456789ABCDEF|\r\n"
                                            "00000010: 47 48 49 4A " +
                                            QByteArray(12 * 3, ' ') + "|GHIJ" +
                                            QByteArray(12, ' ') + "|\r\n");
        QTest::newRow("hexdump")
            << QStringList{"--console", "hexdump"}
            << QByteArray("hexdump -v -C -s 0 -n 20 /dev/mtdblock0")
            << QByteArray("00000000  30 31 32 33 34 35 36 37  38 39 41 42 43 44 45 46  "
                          "|0123456789ABCDEF|\r\n"
                          "00000010  47 48 49 4a" +
                          QByteArray(12 * 3 + 3, ' ') + "|GHIJ|\r\n00000014\r\n");
    }
    void linesAsEachConsolePrintsThem() {
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, lines);
        QTemporaryDir dir;
        const QString image = dir.filePath("image.bin");
        QFile file(image);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("0123456789ABCDEFGHIJ");
        file.close();
        flags << "--image" << image;
        const QByteArray prompt = flags.contains("hexdump") ? "# "
                                  : flags.contains("dump")  ? "RedBoot> "
                                                            : "=> ";
        SimulatedBox simulation(flags);
        QCOMPARE(Session(simulation).ask(command + "\r", prompt),
                 command + "\r\n" + lines + prompt);
    }

    // A console that never answers, a dead one or the wrong port, echoes nothing either; one
    // that is not ready yet echoes what it does not answer, as a terminal does.
    void silentConsolesEchoNothing_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QByteArray>("comes");
        QTest::newRow("silent") << QStringList{"--silent"} << QByteArray();
        QTest::newRow("not ready for the first")
            << QStringList{"--skip-first", "1"} << QByteArray("md.b 0 10\r\n");
    }
    void silentConsolesEchoNothing() {
        QFETCH(QStringList, flags);
        QFETCH(QByteArray, comes);
        const Texts texts{"md.b 0 10\r"};
        SimulatedBox simulation(consoleFlags("md.b", flags));
        QCOMPARE(exchangeTexts(simulation, texts), comes);
        BoxProcess process(consoleFlags("md.b", flags));
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        QCOMPARE(exchangeTexts(process.device(), texts), comes);
    }

    // The box's log keeps every line it read as it came, with what the console took it for:
    // a read, a checksum, an error or banner, or an empty line (which U-Boot runs again).
    void logRecordsEveryLine() {
        BoxProcess process(consoleFlags("md.b", {}));
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        Session session(process.device());
        session.ask("md.b 1000 10\r", "=> ");
        session.ask("mw.b 1000 0\t1\r", "=> ");
        session.ask("crc32 1000 10\r", "=> ");
        session.ask("\r", "=> ");
        QTRY_COMPARE(process.requests().size(), qsizetype(4));
        const auto logged = process.requests();
        const QList<QByteArray> lines{"md.b 1000 10", "mw.b 1000 0\t1", "crc32 1000 10", ""};
        const QStringList kinds{"read", "text", "checksum", "checksum"};
        for (qsizetype i = 0; i < logged.size(); ++i) {
            QCOMPARE(logged[i].line, lines[i]);
            QCOMPARE(logged[i].command, kinds[i]);
        }
        QCOMPARE(logged[0].address, 0x1000u);
        QCOMPARE(logged[0].length, 0x10u);
    }

    // The faults of the line and of a console play on every console's replies, the same from
    // the program and from its simulation: what comes twice, late, noisy, paused, the console's
    // own lines, what is lost while it sends, a memory that changes and a stream a reply behind.
    void dialectFaultsAsTheProgramPlaysThem_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("logged"); // a fault the log must show of some answer
        QTest::newRow("md.b twice, answered twice, late")
            << "md.b"
            << QStringList{"--twice-at", "1",   "--answer-twice-at", "2", "--late-at", "3",
                           "--late-ms",  "150", "--twice-gap-ms",    "40"}
            << "late";
        QTest::newRow("dm noise, drops, NULs, console lines")
            << "dm" << QStringList{"--seed",         "5",     "--noise-rate",    "0.002",
                                   "--drop-rate",    "0.002", "--nul-rate",      "0.01",
                                   "--console-rate", "0.5",   "--stray-lf-rate", "0.3"}
            << "dropped";
        QTest::newRow("dump paused, prompt late, volatile")
            << "dump" << QStringList{"--pause-after", "100", "--pause-ms", "60",
                                     "--prompt-ms",   "30",  "--volatile", "1000-1100"}
            << "pause";
        QTest::newRow("hexdump deaf while sending, slow")
            << "hexdump" << QStringList{"--deaf-while-sending",
                                        "--line",
                                        "usb",
                                        "--slow-rate",
                                        "1",
                                        "--slow-ms",
                                        "20-80"}
            << "slow";
        QTest::newRow("md.l a reply behind, extra text, skips")
            << "md.l" << QStringList{"--answer-previous",
                                     "--extra-text-rate",
                                     "1",
                                     "--skip-first",
                                     "1",
                                     "--memory",
                                     "near3"}
            << "extra-text";
    }
    void dialectFaultsAsTheProgramPlaysThem() {
        QFETCH(QString, name);
        QFETCH(QStringList, flags);
        QFETCH(QString, logged);
        flags = consoleFlags(name, flags);
        const console::Dialect dialect = dialectNamed(name);
        Texts texts;
        for (quint32 address : {0x1000u, 0x1100u, 0x1200u})
            texts.append(console::RequestText(dialect, address, 0x100));
        texts.append(console::RequestText(dialect, 0x1300, 0x100) +
                     console::RequestText(dialect, 0x1400, 0x100));
        texts.append("version\r");
        BoxProcess process(flags);
        QVERIFY2(process.isRunning(), qPrintable(process.error()));
        const QByteArray fromProcess = exchangeTexts(process.device(), texts);
        SimulatedBox simulation(flags);
        QCOMPARE(exchangeTexts(simulation, texts), fromProcess);
        QVERIFY(fromProcess.contains(dialect.prompts.first()));
        QStringList answers;
        bool faulted = false;
        for (const auto& request : process.requests()) {
            answers.append(request.answer);
            faulted = faulted || request.answer.split('+').contains(logged);
        }
        QVERIFY2(faulted, qPrintable(answers.join(' ')));
        const auto simulated = simulation.requests();
        QCOMPARE(simulated.size(), process.requests().size());
        for (qsizetype i = 0; i < simulated.size(); ++i)
            QCOMPARE(simulated[i].answer, answers[i]);
    }

    // The console flags are checked, naming what is wrong.
    void consoleFlagsRefused_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::addColumn<QString>("problem");
        QTest::newRow("unknown console")
            << QStringList{"--console", "minicom"} << "--console takes";
        QTest::newRow("byte order of today's console")
            << QStringList{"--byte-order", "big"} << "--byte-order is md.l's";
        QTest::newRow("byte order neither")
            << QStringList{"--console", "md.l", "--byte-order", "pdp"}
            << "--byte-order takes big or little";
        QTest::newRow("a file for U-Boot")
            << QStringList{"--console", "md.b", "--file", "/dev/mtd0"} << "--file names";
        QTest::newRow("a file that is an option")
            << QStringList{"--console", "hexdump", "--file", "-v"} << "--file takes a path";
        QTest::newRow("echo and no echo")
            << QStringList{"--console", "dm", "--echo", "--no-echo"} << "contradict";
        QTest::newRow("today's first line on CFE")
            << QStringList{"--console", "dm", "--blank-header"} << "--blank-header shapes";
        QTest::newRow("today's length on RedBoot")
            << QStringList{"--console", "dump", "--short-rate", "0.1"} << "--short-rate shapes";
    }
    void consoleFlagsRefused() {
        QFETCH(QStringList, flags);
        QFETCH(QString, problem);
        const BoxFlags parsed = ParseBoxFlags(flags);
        QVERIFY2(QString::fromStdString(parsed.problem).contains(problem), parsed.problem.c_str());
    }

    // --console 400 is the console as it was, character for character: the program from before
    // the consoles came (HALVERN_REFERENCE_BOX names its build) says what this one says, lines
    // of other consoles and empty lines ignored as they were.
    void todaysConsoleAsItWas_data() {
        QTest::addColumn<QStringList>("flags");
        QTest::newRow("plain") << QStringList{};
        QTest::newRow("echo, prompt, think")
            << QStringList{"--echo", "--prompt", "\\r\\n> ", "--think", "5", "--line", "paced"};
        QTest::newRow("faults by seed") << QStringList{
            "--seed",       "3",   "--noise-rate", "0.003", "--drop-rate",    "0.003",
            "--twice-rate", "0.3", "--short-rate", "0.3",   "--console-rate", "0.5"};
        QTest::newRow("newest first line, answered twice")
            << QStringList{"--header-newest", "--answer-twice-at", "2", "--think", "20"};
        QTest::newRow("a reply behind, volatile, its own first line")
            << QStringList{"--answer-previous", "--memory",      "near8", "--volatile",
                           "200-300",           "--header-text", "0x%08X"};
    }
    void todaysConsoleAsItWas() {
        QFETCH(QStringList, flags);
        const QString reference = qEnvironmentVariable("HALVERN_REFERENCE_BOX");
        if (reference.isEmpty())
            QSKIP("HALVERN_REFERENCE_BOX names no build of the box from before the consoles");
        const Texts texts{"400 0 200\r\n", "400 200 200\r\n400 400 200\r\n",
                          "md.b 0 40\r\n\r\nversion\r\n", "\r400 600 200\r", "400 800 200\n"};
        BoxProcess before(flags, reference);
        QVERIFY2(before.isRunning(), qPrintable(before.error()));
        const QByteArray expected = exchangeTexts(before.device(), texts);
        for (const QStringList& console : {QStringList{}, QStringList{"--console", "400"}}) {
            BoxProcess now(console + flags);
            QVERIFY2(now.isRunning(), qPrintable(now.error()));
            QCOMPARE(exchangeTexts(now.device(), texts), expected);
        }
        QVERIFY(expected.size() >= 5 * 1882);
    }
};

QTEST_GUILESS_MAIN(tst_HalvernBox)
#include "tst_halvernbox.moc"
