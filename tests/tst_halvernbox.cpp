#include "BoxCore.h"
#include "MemoryRead.h"
#include "support/BoxProcess.h"
#include "support/PtyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <QElapsedTimer>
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
