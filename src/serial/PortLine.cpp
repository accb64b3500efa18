#include "PortLine.h"

#include "PortControl.h"
#include "TAfComPort.h"

bool PortLine::isOpen() {
    return m_port.Active();
}

void PortLine::send(const QByteArray& text) {
    m_port.WriteString(text);
}

int PortLine::waiting() {
    return m_port.InCount();
}

bool PortLine::waitForInput(Clock::Duration duration) {
    // The port waits in whole milliseconds; rounding up never ends a wait too early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return m_port.WaitForInput(int(qMax<qint64>(ms, 0)));
}

QByteArray PortLine::read() {
    return m_port.ReadString();
}

QByteArray PortLine::read(int count) {
    return m_port.ReadString(count);
}

QByteArray PortLine::peek(int count) {
    return m_port.PeekString(count);
}

int PortLine::discard() {
    const int count = m_port.InCount();
    m_port.PurgeInput();
    return count;
}

void PortLine::close() {
    ClosePort(m_port, m_number);
}
