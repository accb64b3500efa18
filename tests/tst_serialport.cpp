#include "PortControl.h"
#include "PortNames.h"
#include "PortRun.h"
#include "PortTable.h"
#include "support/PortEnvironment.h"
#include "support/PtyPeer.h"
#include "TAfComPort.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>
#include <termios.h>
#include <unistd.h>

namespace {

QByteArray replyWithNuls() {
    QByteArray text;
    for (int i = 0; text.size() < 1882; ++i)
        text += char('0' + i % 10);
    QByteArray wire;
    for (int i = 0; i < text.size(); ++i) {
        wire += text[i];
        if (i % 97 == 0)
            wire += '\0';
    }
    return wire;
}

// A pseudo-terminal named as COM3, and the port opened on it with the program's settings.
struct PortOnPty {
    PtyPeer peer;
    TAfComPort port;
    bool open() {
        if (!peer.isValid())
            return false;
        namePort(3, peer.slavePath());
        SetUpComPort(port);
        return OpenPort(port, 3);
    }
};

} // namespace

class tst_SerialPort : public QObject {
    Q_OBJECT
private slots:
    void init() { clearPortVariables(); }
    void cleanupTestCase() { clearPortVariables(); }

    void opensAtFixedPortSettings() {
        PtyPeer peer;
        QVERIFY2(peer.isValid(), qPrintable(peer.error()));
        namePort(3, peer.slavePath());
        TAfComPort port;
        SetUpComPort(port);
        QVERIFY(OpenPort(port, 3));
        QVERIFY(port.Active());
        QCOMPARE(port.deviceName(), peer.slavePath());

        // The settings as the port left them on the device.
        const int fd = ::open(peer.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        termios settings{};
        QCOMPARE(tcgetattr(fd, &settings), 0);
        ::close(fd);
        QCOMPARE(cfgetospeed(&settings), speed_t(B115200));
        QCOMPARE(settings.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE(settings.c_cflag & PARENB, tcflag_t(0));
        QCOMPARE(settings.c_cflag & CSTOPB, tcflag_t(0));
        QCOMPARE(settings.c_cflag & CRTSCTS, tcflag_t(0));
        QCOMPARE(settings.c_iflag & (IXON | IXOFF), tcflag_t(0));
    }

    void countGrowsWhileCallerSleepsAndNulsAreDropped() {
        PortOnPty opened;
        QVERIFY2(opened.open(), qPrintable(opened.peer.error()));
        PtyPeer& peer = opened.peer;
        TAfComPort& port = opened.port;

        const QByteArray wire = replyWithNuls();
        QVERIFY(wire.size() > 1882);
        peer.send(wire);
        QThread::msleep(100); // no event loop runs here
        QCOMPARE(port.InCount(), 1882);
        QByteArray expected = wire;
        expected.removeIf([](char c) { return c == '\0'; });
        QCOMPARE(port.ReadString(), expected);
        QCOMPARE(port.InCount(), 0);
        QCOMPARE(port.ReadString(), QByteArray());
    }

    void sendReachesPeerAtOnce() {
        PortOnPty opened;
        QVERIFY2(opened.open(), qPrintable(opened.peer.error()));
        PtyPeer& peer = opened.peer;
        TAfComPort& port = opened.port;
        port.WriteString("400 0 200\r\n");
        // No event loop between the send and the peer's read.
        QCOMPARE(peer.receive(1000), QByteArray("400 0 200\r\n"));
        port.WriteString(QByteArray()); // empty text sends nothing and is fine
        QCOMPARE(peer.receive(50), QByteArray());
    }

    void sendErrors_data() {
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("length");
        QTest::newRow("closed port") << false << 10;
        QTest::newRow("longer than the send buffer") << true << 513;
    }
    void sendErrors() {
        QFETCH(bool, open);
        QFETCH(int, length);
        PtyPeer peer;
        QVERIFY(peer.isValid());
        namePort(3, peer.slavePath());
        TAfComPort port;
        SetUpComPort(port);
        if (open)
            QVERIFY(OpenPort(port, 3));
        QVERIFY_THROWS_EXCEPTION(SerialError, port.WriteString(QByteArray(length, 'x')));
        if (open) {
            port.WriteString(QByteArray(512, 'x')); // exactly the buffer fits
            QCOMPARE(peer.receive(1000).size(), 512);
        }
    }

    void staleInputDroppedOnOpenAndClose() {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        namePort(3, peer.slavePath());
        TAfComPort port;
        SetUpComPort(port);
        peer.send("left over from before\r\n");
        QThread::msleep(20);
        QVERIFY(OpenPort(port, 3));
        QCOMPARE(port.InCount(), 0);

        peer.send("abc");
        QThread::msleep(20);
        QCOMPARE(port.InCount(), 3);
        QVERIFY(ClosePort(port, 3));
        QVERIFY(!port.Active());
        QCOMPARE(port.InCount(), 0);
        QCOMPARE(port.ReadString(), QByteArray());
    }

    void reopenTakesNewSettings() {
        PtyPeer first, second;
        QVERIFY(first.isValid() && second.isValid());
        namePort(1, first.slavePath());
        namePort(2, second.slavePath());
        TAfComPort port;
        SetUpComPort(port);
        QVERIFY(OpenPort(port, 1));
        QVERIFY(OpenPort(port, 2));
        QCOMPARE(port.ComNumber, quint16(2));
        port.WriteString("x");
        QCOMPARE(second.receive(1000), QByteArray("x"));
        QCOMPARE(first.receive(50), QByteArray());
        // The first device is free again.
        QVERIFY(PortExists(1));
    }

    void closeWithNothingOpen() {
        TAfComPort port;
        QVERIFY(ClosePort(port, 7));
        QCOMPARE(port.ComNumber, quint16(7));
        QVERIFY(!port.Active());
    }

    // The reason names the port and its device, with the system's words.
    void missingDevices_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("reason");
        QTest::newRow("path that does not exist")
            << 4 << QStringLiteral("/nonexistent/halvern-tty")
            << "COM4 (/nonexistent/halvern-tty): cannot open: No such file or directory";
        QTest::newRow("number with no variable")
            << 6 << QString() << "COM6 (no device): no serial device has this number";
        QTest::newRow("number out of range")
            << 11 << QString() << "COM11 (no device): no serial device has this number";
    }
    void missingDevices() {
        QFETCH(int, number);
        QFETCH(QString, device);
        QFETCH(QString, reason);
        PtyPeer other; // some port is named, so nothing of the machine is probed
        namePort(1, other.slavePath());
        if (!device.isEmpty())
            namePort(number, device);
        TAfComPort port;
        QVERIFY(!PortExists(number));
        QVERIFY(!OpenPort(port, number));
        const PortResult opened = TryOpenPort(port, number);
        QVERIFY(!opened.ok);
        QCOMPARE(opened.reason, reason);
        QVERIFY(!port.Active());
    }

    void heldPortIsAbsent() {
        PtyPeer peer;
        QVERIFY(peer.isValid());
        namePort(5, peer.slavePath());
        QVERIFY(PortExists(5));
        TAfComPort holder;
        QVERIFY(OpenPort(holder, 5));
        QVERIFY(!PortExists(5));
        TAfComPort second;
        QVERIFY(!OpenPort(second, 5));
        // The lock file names the holder, here this very program.
        const QString heldBy = QStringLiteral("in use by %1 (process %2)")
                                   .arg(QCoreApplication::applicationName())
                                   .arg(QCoreApplication::applicationPid());
        QCOMPARE(TryOpenPort(second, 5).reason,
                 QStringLiteral("COM5 (%1): %2").arg(peer.slavePath(), heldBy));
        QCOMPARE(DeviceOpens(peer.slavePath()).reason, heldBy);
        QVERIFY(!DeviceOpens(peer.slavePath()).ok);
        QVERIFY(ClosePort(holder, 5));
        QVERIFY(PortExists(5));
    }

    void peerHangsUpMidRead() {
        auto peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->isValid());
        namePort(3, peer->slavePath());
        TAfComPort port;
        SetUpComPort(port);
        QVERIFY(OpenPort(port, 3));
        peer->send(QByteArray(300, 'A'));
        QThread::msleep(20);
        QCOMPARE(port.InCount(), 300);
        peer->hangUp();

        // Polling and the event loop must neither spin nor crash; the port closes once.
        QElapsedTimer clock;
        clock.start();
        while (port.Active() && clock.elapsed() < 2000) {
            port.InCount();
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        QVERIFY(!port.Active());
        QCOMPARE(port.InCount(), 0);
        QVERIFY_THROWS_EXCEPTION(SerialError, port.WriteString("400 0 200\r\n"));
        try {
            port.WriteString("x");
            QFAIL("a send after the device went away was taken");
        } catch (const SerialError& error) {
            QVERIFY2(error.message().contains("lost"), qPrintable(error.message()));
        }
    }

    // The words for a device that went away are the system's for that device, asked when the
    // loss is seen, whatever error an unrelated call left behind (the serial library reads the
    // errno of the moment after a read that merely ended). The message is the one both front
    // ends show.
    void lostDeviceNamesTheTrueCause_data() {
        QTest::addColumn<int>("leftBehind");
        QTest::newRow("nothing left behind") << 0;
        QTest::newRow("File exists left behind") << int(EEXIST);
        QTest::newRow("Permission denied left behind") << int(EACCES);
    }
    void lostDeviceNamesTheTrueCause() {
        QFETCH(int, leftBehind);
        auto peer = std::make_unique<PtyPeer>();
        QVERIFY(peer->isValid());
        const QString device = peer->slavePath();
        namePort(3, device);
        TAfComPort port;
        SetUpComPort(port);
        QVERIFY(OpenPort(port, 3));
        peer->hangUp(); // the device node goes with it, as a pulled adapter's does
        QElapsedTimer clock;
        clock.start();
        while (port.Active() && clock.elapsed() < 2000) {
            errno = leftBehind;
            QCoreApplication::processEvents();
            errno = leftBehind;
            port.InCount();
            QThread::msleep(2);
        }
        QVERIFY(!port.Active());
        const QString expected = QStringLiteral("COM3 (%1): the device was lost: %2")
                                     .arg(device, QString::fromLocal8Bit(std::strerror(ENOENT)));
        for (int send = 0; send < 2; ++send) { // said the same way each time it is asked
            try {
                port.WriteString("400 0 200\r\n");
                QFAIL("a send after the device went away was taken");
            } catch (const SerialError& error) {
                QCOMPARE(error.message(), expected);
                QCOMPARE(error.systemText(), QString::fromLocal8Bit(std::strerror(ENOENT)));
            }
        }
    }

    void environmentTableNamesOnlyItsPorts() {
        PtyPeer a, b;
        namePort(2, a.slavePath());
        namePort(5, b.slavePath());
        const auto entries = PortTable::entries();
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries[0].number, 2);
        QCOMPARE(entries[0].device, a.slavePath());
        QCOMPARE(entries[1].number, 5);
        QCOMPARE(PortTable::deviceFor(1), QString());
    }

    // On Windows port n is COMn, named so that COM10 and above open too.
    void windowsPortNames_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("device");
        QTest::newRow("COM1") << 1 << "\\\\.\\COM1";
        QTest::newRow("COM9") << 9 << "\\\\.\\COM9";
        QTest::newRow("COM10") << 10 << "\\\\.\\COM10";
    }
    void windowsPortNames() {
        QFETCH(int, number);
        QFETCH(QString, device);
        QCOMPARE(QString::fromStdString(WindowsPortDevice(number)), device);
    }

    // An adapter plugged or pulled between start-up and DUMP must not make COM1 another device.
    // The devices go by names of the test's own: once a pseudo-terminal hangs up, another
    // program's new one may take its /dev/pts number, and that path would open again.
    void portNumbersKeepTheirDevicesUntilTakenAnew() {
        PtyPeer first, second;
        QVERIFY(first.isValid() && second.isValid());
        QTemporaryDir names;
        QVERIFY(names.isValid());
        const QString firstName = names.filePath("first"), secondName = names.filePath("second");
        QVERIFY(QFile::link(first.slavePath(), firstName));
        QVERIFY(QFile::link(second.slavePath(), secondName));
        namePort(1, firstName);
        qputenv("HALVERN_COM1", secondName.toLocal8Bit()); // the system changed
        QCOMPARE(PortTable::deviceFor(1), firstName);
        PortTable::refresh();
        QCOMPARE(PortTable::deviceFor(1), secondName);
        TAfComPort port;
        QVERIFY(OpenPort(port, 1)); // the name reaches the device
        port.WriteString("x");
        QCOMPARE(second.receive(1000), QByteArray("x"));
        QVERIFY(ClosePort(port, 1));

        // A device that is gone is not replaced by another: opening its number fails.
        second.hangUp();
        QVERIFY(QFile::remove(secondName));
        const PortResult opened = TryOpenPort(port, 1);
        QVERIFY(!opened.ok);
        QVERIFY2(opened.reason.contains(secondName), qPrintable(opened.reason));
        QVERIFY(!port.Active());
    }

    // The dump and the probe open their port through PortForRun: by number, or by a device
    // path that stands in for the number; it holds the port only while it lives.
    void portForARunHoldsThePortWhileItLives_data() {
        QTest::addColumn<bool>("byPath");
        QTest::newRow("by number") << false;
        QTest::newRow("by device path") << true;
    }
    void portForARunHoldsThePortWhileItLives() {
        QFETCH(bool, byPath);
        PtyPeer peer, other;
        QVERIFY(peer.isValid() && other.isValid());
        namePort(2, byPath ? other.slavePath() : peer.slavePath());
        TAfComPort com;
        SetUpComPort(com);
        {
            PortForRun opened(com, 2, byPath ? peer.slavePath() : QString());
            QVERIFY2(opened.opened().ok, qPrintable(opened.opened().reason));
            QVERIFY(!DeviceOpens(peer.slavePath()).ok);
            opened.link().send("400 0 200\r\n");
            QCOMPARE(peer.receive(1000), QByteArray("400 0 200\r\n"));
            QCOMPARE(other.receive(50), QByteArray());
        }
        QVERIFY(!com.Active());
        QVERIFY(DeviceOpens(peer.slavePath()).ok);
    }

    void portForARunThatCannotOpen() {
        PtyPeer other;
        namePort(1, other.slavePath()); // some port is named, so nothing of the machine is probed
        TAfComPort com;
        SetUpComPort(com);
        PortForRun opened(com, 1, QStringLiteral("/nonexistent/halvern-tty"));
        QVERIFY(!opened.opened().ok);
        QCOMPARE(
            opened.opened().reason,
            QStringLiteral("/nonexistent/halvern-tty: cannot open: No such file or directory"));
        QVERIFY(!opened.link().isOpen());
        QVERIFY_THROWS_EXCEPTION(SerialError, opened.link().send("400 0 200\r\n"));
    }
};

QTEST_GUILESS_MAIN(tst_SerialPort)
#include "tst_serialport.moc"
