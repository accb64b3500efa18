#include "BoxCore.h"
#include "MemoryRead.h"
#include "support/BoxProcess.h"
#include "support/PtyPeer.h"
#include "support/SimulatedBox.h"

#include "BoxFlags.h"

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

QByteArray exchangeWithProcess(const QString& device, const Batches& batches) {
    QByteArray received;
    const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return "cannot open " + device.toLocal8Bit();
    for (const auto& batch : batches) {
        const QByteArray text = requestText(batch);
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
};

QTEST_GUILESS_MAIN(tst_HalvernBox)
#include "tst_halvernbox.moc"
