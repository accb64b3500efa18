#pragma once

#include "SerialError.h"

#include <memory>
#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>

enum TBaudRate { br9600, br19200, br38400, br57600, br115200 };
enum TDatabits { db5, db6, db7, db8 };
enum TParityBits { paNone, paOdd, paEven, paMark, paSpace };
enum TStopbits { sbOne, sbOneAndHalf, sbTwo };
enum TFlowControl { fwNone, fwXOnXOff, fwRtsCts };
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
enum TComOption : unsigned { coStripNull = 1u << 0 };

// The serial port of the window: the settings and operations the dump relies on, over
// QSerialPort. Every failure is a SerialError naming the port, with the system's words: an open
// that fails, a send that cannot go out, a send after the device was lost. Reading a port that
// is closed (or was closed because its device went away) is no failure: nothing is waiting.
//
// All of it runs on the thread that owns the object, which is also where QSerialPort does its
// work; there are no threads of our own. Input is pulled from the driver whenever the caller
// asks for it, so the waiting count grows even while the caller sleeps without an event loop.
class TAfComPort : public QObject {
    Q_OBJECT
public:
    explicit TAfComPort(QObject* parent = nullptr);
    ~TAfComPort() override;

    // Settings; baud rate, data bits, parity, stop bits and flow control take effect at the next
    // Open().
    quint16 ComNumber = 0;
    TBaudRate BaudRate = br9600;
    TDatabits Databits = db8;
    TParityBits Parity = paNone;
    TStopbits Stopbits = sbOne;
    TFlowControl FlowControl = fwNone;
    bool DTR = true;
    bool RTS = true;
    // XOnChar, XOffChar, InBufSize and the two thread priorities do nothing here and stay only
    // so that the settings read as the window sets them: there is no software flow control,
    // QSerialPort's own input buffer is unlimited (a whole reply must wait in memory between
    // reads, whatever InBufSize asks), and all of the port runs on the owning thread.
    char XOnChar = 0x11;
    char XOffChar = 0x13;
    unsigned Options = 0;
    int InBufSize = 4096;
    int OutBufSize = 2048;
    TThreadPriority EventThreadPriority = tpNormal;
    TThreadPriority WriteThreadPriority = tpHighest;
    bool AutoOpen = false;

    // When not empty, the device to open instead of the one ComNumber maps to.
    QString DevicePath;

    // The device the next Open() uses.
    QString deviceName() const;

    bool Active() const;
    // Opens the device with the settings above; throws SerialError with the system's reason, or
    // the program that holds the device.
    void Open();
    // Closing cannot fail: what is still unsent is dropped with the device.
    void Close();

    // Hands the text to the driver at once and returns without waiting for it to go out.
    // Throws SerialError when the port is closed (saying why, when its device was lost), the
    // text does not fit the free part of the send buffer (OutBufSize), or the driver refuses it.
    void WriteString(const QByteArray& text);

    // Received characters waiting to be read (NULs already dropped when coStripNull is set).
    int InCount();
    // Everything waiting, in arrival order; removes it.
    QByteArray ReadString();
    // The first `count` characters received and not read yet.
    QByteArray ReadString(int count);
    // The first `count` characters received and not read yet, left unread.
    QByteArray PeekString(int count);
    // Drops everything waiting, including what the driver holds.
    void PurgeInput();
    // Waits up to msecs for more input to arrive; true when some did.
    bool WaitForInput(int msecs);

private:
    void pump();
    void take(QByteArray data);
    void onError(QSerialPort::SerialPortError error);
    void closeLostDevice();
    QString describe() const;

    std::unique_ptr<QSerialPort> m_port;
    QByteArray m_input;
    bool m_lost = false;
    // Why the port was closed behind the caller's back (its device gone): the next send says it.
    QString m_lostReason;
    QString m_lostSystemText;
};
