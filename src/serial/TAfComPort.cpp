#include "TAfComPort.h"

#include "OpenFailure.h"
#include "PortTable.h"
#include "SerialDevice.h"

#include <QDeadlineTimer>

namespace {

QSerialPort::BaudRate toQt(TBaudRate rate) {
    switch (rate) {
    case br9600:
        return QSerialPort::Baud9600;
    case br19200:
        return QSerialPort::Baud19200;
    case br38400:
        return QSerialPort::Baud38400;
    case br57600:
        return QSerialPort::Baud57600;
    case br115200:
        return QSerialPort::Baud115200;
    }
    return QSerialPort::Baud115200;
}

QSerialPort::DataBits toQt(TDatabits bits) {
    switch (bits) {
    case db5:
        return QSerialPort::Data5;
    case db6:
        return QSerialPort::Data6;
    case db7:
        return QSerialPort::Data7;
    case db8:
        return QSerialPort::Data8;
    }
    return QSerialPort::Data8;
}

QSerialPort::Parity toQt(TParityBits parity) {
    switch (parity) {
    case paNone:
        return QSerialPort::NoParity;
    case paOdd:
        return QSerialPort::OddParity;
    case paEven:
        return QSerialPort::EvenParity;
    case paMark:
        return QSerialPort::MarkParity;
    case paSpace:
        return QSerialPort::SpaceParity;
    }
    return QSerialPort::NoParity;
}

QSerialPort::StopBits toQt(TStopbits bits) {
    switch (bits) {
    case sbOne:
        return QSerialPort::OneStop;
    case sbOneAndHalf:
        return QSerialPort::OneAndHalfStop;
    case sbTwo:
        return QSerialPort::TwoStop;
    }
    return QSerialPort::OneStop;
}

QSerialPort::FlowControl toQt(TFlowControl flow) {
    switch (flow) {
    case fwNone:
        return QSerialPort::NoFlowControl;
    case fwXOnXOff:
        return QSerialPort::SoftwareControl;
    case fwRtsCts:
        return QSerialPort::HardwareControl;
    }
    return QSerialPort::NoFlowControl;
}

} // namespace

TAfComPort::TAfComPort(QObject* parent) : QObject(parent) {}

TAfComPort::~TAfComPort() {
    Close();
}

QString TAfComPort::deviceName() const {
    return DevicePath.isEmpty() ? PortTable::deviceFor(ComNumber) : DevicePath;
}

QString TAfComPort::describe() const {
    const QString device = deviceName();
    if (!DevicePath.isEmpty())
        return device;
    return QStringLiteral("%1 (%2)").arg(PortTable::displayName(ComNumber),
                                         device.isEmpty() ? QStringLiteral("no device") : device);
}

bool TAfComPort::Active() const {
    return m_port && m_port->isOpen();
}

void TAfComPort::Open() {
    Close();
    const QString device = deviceName();
    if (device.isEmpty())
        throw SerialError(QStringLiteral("%1: no serial device has this number").arg(describe()));

    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    port->setBaudRate(toQt(BaudRate));
    port->setDataBits(toQt(Databits));
    port->setParity(toQt(Parity));
    port->setStopBits(toQt(Stopbits));
    port->setFlowControl(toQt(FlowControl));
    // Unlimited: a whole reply must wait in memory between reads, whatever InBufSize says.
    port->setReadBufferSize(0);
    if (!port->open(QIODevice::ReadWrite))
        throw SerialError(
            QStringLiteral("%1: %2").arg(describe(), OpenFailureText(device, port->errorString())),
            port->errorString());

    // Modem lines do not exist on every device (pseudo-terminals have none); a device without
    // them still carries data, so a refusal here is not an error.
    port->setDataTerminalReady(DTR);
    if (FlowControl != fwRtsCts)
        port->setRequestToSend(RTS);
    port->clearError();
    // USB adapters hold back the end of every reply for their latency timer otherwise.
    SerialDevice::RequestLowLatency(std::intptr_t(port->handle()));

    connect(port.get(), &QSerialPort::errorOccurred, this, &TAfComPort::onError);
    m_port = std::move(port);
    m_lost = false;
    m_lostReason.clear();
    m_lostSystemText.clear();
    // Whatever the driver kept from before the open is not ours to read.
    PurgeInput();
}

void TAfComPort::Close() {
    m_input.clear();
    if (!m_port)
        return;
    m_port->disconnect(this);
    if (m_port->isOpen())
        m_port->close();
    m_port.reset();
}

void TAfComPort::WriteString(const QByteArray& text) {
    if (m_lost)
        closeLostDevice();
    if (!Active()) {
        // A lost device is the cause; that it was found out at a send says nothing more.
        if (!m_lostReason.isEmpty())
            throw SerialError(QStringLiteral("%1: %2").arg(describe(), m_lostReason),
                              m_lostSystemText);
        throw SerialError(QStringLiteral("%1: cannot send: the port is not open").arg(describe()));
    }
    if (text.isEmpty())
        return;
    m_port->flush();
    const qint64 freeSpace = OutBufSize - m_port->bytesToWrite();
    if (text.size() > freeSpace)
        throw SerialError(
            QStringLiteral("%1: cannot send %2 characters: only %3 free in the send buffer")
                .arg(describe())
                .arg(text.size())
                .arg(qMax<qint64>(freeSpace, 0)));
    if (m_port->write(text) != text.size())
        throw SerialError(
            QStringLiteral("%1: cannot send: %2").arg(describe(), m_port->errorString()),
            m_port->errorString());
    // QSerialPort would wait for the event loop; hand the text to the driver now.
    m_port->flush();
    if (m_lost)
        closeLostDevice();
}

void TAfComPort::take(QByteArray data) {
    if (Options & coStripNull)
        data.removeIf([](char c) { return c == '\0'; });
    m_input += data;
}

void TAfComPort::pump() {
    if (m_lost)
        closeLostDevice();
    if (!Active())
        return;
    // A zero wait polls the driver once and moves what it has into QSerialPort's buffer.
    m_port->waitForReadyRead(0);
    if (m_lost) {
        closeLostDevice();
        return;
    }
    take(m_port->readAll());
}

int TAfComPort::InCount() {
    pump();
    return int(m_input.size());
}

QByteArray TAfComPort::ReadString() {
    pump();
    return std::exchange(m_input, {});
}

QByteArray TAfComPort::ReadString(int count) {
    pump();
    QByteArray first = m_input.left(count);
    m_input.remove(0, first.size());
    return first;
}

QByteArray TAfComPort::PeekString(int count) {
    pump();
    return m_input.left(count);
}

void TAfComPort::PurgeInput() {
    if (Active()) {
        m_port->clear(QSerialPort::Input);
        pump();
    }
    m_input.clear();
}

bool TAfComPort::WaitForInput(int msecs) {
    const qsizetype before = m_input.size();
    pump();
    QDeadlineTimer deadline(qMax(msecs, 0));
    while (Active() && m_input.size() == before && !deadline.hasExpired()) {
        m_port->waitForReadyRead(int(deadline.remainingTime()));
        pump();
    }
    return m_input.size() > before;
}

void TAfComPort::onError(QSerialPort::SerialPortError error) {
    // A vanished device makes QSerialPort report read errors in a tight loop; take the first
    // one, close once, and stay quiet.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (m_lost)
        return;
    m_lost = true;
    m_lostSystemText =
        LostDeviceText(std::intptr_t(m_port->handle()), deviceName(), m_port->errorString());
    m_lostReason = QStringLiteral("the device was lost: %1").arg(m_lostSystemText);
    QMetaObject::invokeMethod(this, &TAfComPort::closeLostDevice, Qt::QueuedConnection);
}

void TAfComPort::closeLostDevice() {
    if (!m_lost)
        return;
    const QString reason = m_lostReason;
    Close();
    m_lost = false;
    m_lostReason = reason;
}
