#pragma once

#include "Line.h"

#include <cstdint>
#include <functional>
#include <map>
#include <QByteArray>
#include <QList>

// A serial line on a virtual clock: characters arrive at the times a script gives, and time
// passes only when the code under test sleeps or waits. Fast and deterministic, so the timing
// of the exchange can be a table.
class ScriptedLine : public Line, public Clock {
public:
    // Characters that arrive at `atMs` (virtual milliseconds since the start).
    void arrive(double atMs, const QByteArray& text);
    // A text carried at the line's speed, 115200 baud 8N1, from `startMs`; returns its end.
    double carry(double startMs, const QByteArray& text);

    double nowMs() const { return double(m_now) / 1e6; }
    // The lines sent, each with its line end, in the order sent.
    QList<QByteArray> sent() const { return m_sent; }

    // Clock
    TimePoint now() const override { return TimePoint(std::chrono::nanoseconds(m_now)); }
    void sleepFor(Duration duration) override;
    // Line
    bool isOpen() override { return m_open; }
    void send(const QByteArray& text) override;
    int waiting() override;
    bool waitForInput(Clock::Duration duration) override;
    QByteArray read() override;
    QByteArray peek(int count) override;
    QByteArray read(int count) override;
    int discard() override;
    void close() override { m_open = false; }
    // The next run opens the same console again; what it still sends is on its way.
    void reopen() { m_open = true; }

protected:
    // Called for every text the code under test sends, at the virtual time it is sent.
    virtual void received(const QByteArray&) {}
    // What a text scheduled to arrive is when it arrives.
    virtual QByteArray delivered(const QByteArray& text) { return text; }

private:
    void deliverUntil(std::int64_t ns);
    std::int64_t m_now = 0;
    std::multimap<std::int64_t, QByteArray> m_pending; // arrival time in ns → text
    QByteArray m_waiting;
    QList<QByteArray> m_sent;
    bool m_open = true;
};

// A set-top box's console on a ScriptedLine: it reads request lines one at a time in arrival
// order, thinks before it answers and answers every line, and a script makes it late, answer
// twice or print a prompt.
class FakeConsole : public ScriptedLine {
public:
    struct Script {
        int thinkMinMs = 5, thinkMaxMs = 40;
        bool headerShowsAddress = false;
        // The first line shows the newest request the console has received, not the one it
        // answers.
        bool headerShowsNewest = false;
        bool echo = false; // each request line comes back as it arrives
        // What arrives while the console sends a reply is lost.
        bool deafWhileSending = false;
        // Text printed every chatterMs from the start, whatever the console is asked.
        int chatterMs = 0;
        QByteArray chatter = "log: link up\r\n";
        // Added to the think time of the n-th request (0-based).
        std::function<int(int)> lateMs = [](int) { return 0; };
        std::function<bool(int)> sentTwice = [](int) { return false; }; // same text again
        // ... this long after the first copy ended (0: right after it).
        int twiceGapMs = 0;
        std::function<bool(int)> answeredTwice = [](int) { return false; }; // think, answer
        std::function<bool(int)> unanswered = [](int) { return false; };
        // The reply to the n-th request stops after `at` characters, and its rest follows `ms`
        // later: a box busy elsewhere for a moment. No pause where ms is 0.
        struct Pause {
            int at = 0;
            int ms = 0;
        };
        std::function<Pause(int)> pauseInReply = [](int) { return Pause{}; };
        // The console sends the reply to the n-th request, and is busy for as long as that
        // takes, but none of it arrives: a loose cable, a level shifter that browned out.
        std::function<bool(int)> replyLost = [](int) { return false; };
        // Each reply carries the bytes the request before it asked for, under a first line that
        // names its own request: a console one answer behind that hides it.
        bool oneBehind = false;
        // The reply to the n-th request has one hexadecimal digit of its data changed into
        // another: a reply of the right length that decodes, one byte off, as a noisy line
        // now and then makes one.
        std::function<bool(int)> digitChanged = [](int) { return false; };
        // Blocks whose bytes change every time they are read: a counter, a buffer in use.
        std::function<bool(std::uint32_t)> changes = [](std::uint32_t) { return false; };
        QByteArray prompt;
        int promptMs = 0;
        // The box's memory; the fixed pattern of halvern-box by default.
        std::function<std::uint8_t(std::uint32_t)> memory;
        std::uint64_t seed = 1;
    };
    explicit FakeConsole(Script script);

    // The reply the console gives for a 512-byte read at address.
    QByteArray replyFor(std::uint32_t address) const { return replyFor(address, address); }
    // The same, with `shown` as the address in the first line.
    QByteArray replyFor(std::uint32_t address, std::uint32_t shown) const;
    QByteArray memory(std::uint32_t start, std::uint32_t end) const;
    // A request that reached the console before the run, as a killed run leaves them.
    void queueStale(std::uint32_t address) {
        received("400 " + QByteArray::number(address, 16).toUpper() + " 200\r\n");
    }

protected:
    void received(const QByteArray& text) override;
    QByteArray delivered(const QByteArray& text) override;

private:
    // One request line, whose last character crosses the line `crossedMs` after it is sent.
    void receivedLine(const QByteArray& line, double crossedMs);
    double think();
    // Carries the first copy of the n-th reply from `startsAt`, as the script has it; its end.
    double sendReply(int n, double startsAt, const QByteArray& reply);
    Script m_script;
    double m_freeAtMs = 0; // when the console has said all it has to say so far
    int m_requests = 0;
    std::uint32_t m_newest = 0;   // the address of the newest request received
    std::uint32_t m_previous = 0; // the address the request before the newest asked for
    mutable std::map<std::uint32_t, int> m_reads; // how often a block that changes was read
    std::uint64_t m_random;
};
