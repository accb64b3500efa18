#pragma once

#include "Line.h"

class TAfComPort;

// The engine's Line over a serial port: how a run reaches the box. Closing it closes the port
// through ClosePort with the number the run opened.
class PortLink : public Line {
public:
    PortLink(TAfComPort& port, int number) : m_port(port), m_number(number) {}
    bool isOpen() override;
    void send(const QByteArray& text) override;
    int waiting() override;
    bool waitForInput(Clock::Duration duration) override;
    QByteArray read() override;
    QByteArray peek(int count) override;
    QByteArray read(int count) override;
    int discard() override;
    void close() override;

private:
    TAfComPort& m_port;
    int m_number;
};
