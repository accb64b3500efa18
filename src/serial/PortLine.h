#pragma once

#include "Line.h"

class TAfComPort;

// The line of a run over the window's serial port. Closing it closes the port through
// ClosePort with the number the run opened.
class PortLine : public Line {
public:
    PortLine(TAfComPort& port, int number) : m_port(port), m_number(number) {}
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
