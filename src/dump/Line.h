#pragma once

#include <chrono>
#include <QByteArray>

// What the exchange needs of time: the present, and a way to let it pass. The engine never
// reads a clock of its own, so tests can run it on a virtual one.
class Clock {
public:
    using Duration = std::chrono::steady_clock::duration;
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    virtual void sleepFor(Duration duration) = 0;
    // The time from one moment to another, in milliseconds and their fractions.
    static double millisecondsBetween(TimePoint from, TimePoint to) {
        return std::chrono::duration<double, std::milli>(to - from).count();
    }
};

// The monotonic clock of the machine.
class SteadyClock : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void sleepFor(Duration duration) override;
};

// What the exchange needs of the serial link to the box. (A "line" elsewhere in the exchange
// is a line of text.)
class Line {
public:
    virtual ~Line() = default;
    virtual bool isOpen() = 0;
    // Hands the text to the link and returns at once; throws when it cannot be sent.
    virtual void send(const QByteArray& text) = 0;
    // Characters received and not yet read.
    virtual int waiting() = 0;
    // Returns as soon as more characters have arrived, or after the duration; true when some
    // did. This is how the exchange learns when a character came.
    virtual bool waitForInput(Clock::Duration duration) = 0;
    // Everything waiting, in arrival order; removes it.
    virtual QByteArray read() = 0;
    // The first `count` characters waiting (fewer when fewer are), left waiting.
    virtual QByteArray peek(int count) = 0;
    // The first `count` characters waiting (fewer when fewer are); removes them.
    virtual QByteArray read(int count) = 0;
    // Drops everything waiting; the number of characters dropped.
    virtual int discard() = 0;
    virtual void close() = 0;
};
