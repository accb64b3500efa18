#include "PortLink.h"

#include "PortControl.h"
#include "TAfComPort.h"

bool PortLink::isOpen() {
    return m_port.Active();
}

void PortLink::send(const QByteArray& text) {
    m_port.WriteString(text);
}

int PortLink::waiting() {
    return m_port.InCount();
}

bool PortLink::waitForInput(Clock::Duration duration) {
    // The port waits in whole milliseconds; rounding up never ends a wait too early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
    return m_port.WaitForInput(int(qMax<qint64>(ms, 0)));
}

QByteArray PortLink::read() {
    return m_port.ReadString();
}

QByteArray PortLink::read(int count) {
    return m_port.ReadString(count);
}

QByteArray PortLink::peek(int count) {
    return m_port.PeekString(count);
}

int PortLink::discard() {
    const int count = m_port.InCount();
    m_port.PurgeInput();
    return count;
}

void PortLink::close() {
    ClosePort(m_port, m_number);
}
