#pragma once

#include "BoxCore.h"
#include "FakeConsole.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <set>

// halvern-box on a virtual clock: the same console with the same faults, played as a Line and a
// Clock, so that the engine runs against it in virtual time.
//
// It takes halvern-box's own flags (one QStringList can start the process or build this), and
// it does what halvern-box's main loop does, step by step, from the same pure parts (BoxCore):
// - it reads its input only when it has no request left to answer (InputChunk characters at a
//   time, every request line of them queued in order), or when a first line that shows the
//   newest request is made;
// - it reads its lines as the console --console names does (ConsoleInput): today's requests, or
//   the other consoles' reads, checksums, errors and banners, and U-Boot's empty line;
// - it makes each reply through the same ReplyMaker: its memory (--memory, --image), as each
//   read finds a volatile region (--volatile), the block asked before (--answer-previous), the
//   first line the console prints (--blank-header, --header-text);
// - it answers the requests one at a time, each through FaultInjector and answerSchedule: the
//   think, the reply at the line's speed (--line), the pause, the reply sent twice (right after
//   it or --twice-gap-ms later), the prompt, the second answer, the console line after it;
// - it echoes what it reads when it reads it (--echo), drops what came while it sent
//   (--deaf-while-sending), chatters when idle (--chatter-ms);
// - after --flood-after replies it floods the line (as virtual time passes) and after
//   --hangup-after replies (or --exit-after requests) it hangs up: from then on the line is lost
//   as a port whose device vanished is (isOpen false, nothing waiting, send throws "... the
//   device was lost ...").
// What the engine sends reaches it at once, as through halvern-box's pseudo-terminal. What it
// sends reaches the engine with its NULs dropped, as the program's port is set up to do.
//
// Virtual time passes only when the engine sleeps or waits; the box is played exactly up to the
// moment the engine next looks, so an answer never depends on a request sent after it.
class SimulatedBox : public ScriptedLine {
public:
    // halvern-box's flags (--image, --link and --log are not used here). Throws
    // std::invalid_argument naming the flag that is wrong.
    explicit SimulatedBox(const QStringList& flags = {});
    explicit SimulatedBox(box::Options options);
    SimulatedBox(const SimulatedBox&) = delete;
    SimulatedBox& operator=(const SimulatedBox&) = delete;

    // What halvern-box's --log records of each request it took: when it read it, what it
    // asked, how it was answered ("reply+twice", "skipped", ...) and when the first and last
    // characters of the reply went out (0 when there was no reply).
    struct Logged {
        std::uint32_t address = 0;
        std::uint32_t length = 0;
        QString answer;
        double receivedMs = 0, firstMs = 0, lastMs = 0;
    };
    QList<Logged> requests() const { return m_log; }
    // The box's memory, as it stands before any read changes its volatile region.
    QByteArray memory(std::uint32_t start, std::uint32_t end) const;
    const box::Memory& boxMemory() const { return m_memory; }
    // True once the box has hung up (or flooded: `flooding`).
    bool hungUp() const { return m_phase == Phase::Gone; }
    bool flooding() const { return m_phase == Phase::Flooding; }

    // Runs `action` once the virtual clock has reached `atMs`, as a signal lands: it does not
    // end a wait, the engine sees what it did when it next looks.
    void at(double atMs, std::function<void()> action);
    // The same, `delayMs` after the box has answered its `count`-th request (counted from 1):
    // for a stop that comes while the console still owes a reply.
    void afterRequests(int count, double delayMs, std::function<void()> action);
    // Opens the line again for another run, as a port's open does: what waits is dropped, what
    // the box still sends comes.
    void openAgain();
    // The program on this end is killed (kill -9): from now on, until openAgain, the line is
    // gone for it (isOpen false, nothing waiting, send throws), so it neither sends nor reads
    // the line away again, while the box goes on answering what it was asked.
    void killTheProgram() { m_killed = true; }

    // Clock
    void sleepFor(Duration duration) override;
    // Line
    bool isOpen() override;
    void send(const QByteArray& text) override;
    int waiting() override;
    bool waitForInput(Clock::Duration duration) override;
    QByteArray read() override;
    QByteArray peek(int count) override;
    QByteArray read(int count) override;
    int discard() override;

protected:
    void received(const QByteArray& text) override;
    QByteArray delivered(const QByteArray& text) override;

private:
    enum class Phase { Idle, Delivering, BeforeSecondAnswer, Settling, Flooding, Gone };
    struct Request {
        box::Command command;
        std::int64_t receivedNs;
    };

    // Plays the box until `limitNs`; with `wakeOnOutput`, only until the first thing it sends
    // from now on (or the line is lost), which is when a waiting engine wakes.
    void playUntil(std::int64_t limitNs, bool wakeOnOutput);
    std::int64_t nextStepNs() const;
    void step(std::int64_t ns);
    void loopTop(std::int64_t ns);
    void answerNext(std::int64_t ns);
    void secondAnswer(std::int64_t ns);
    void deliveryDone(std::int64_t ns);
    bool takeInput(std::int64_t ns);
    void write(std::int64_t ns, const std::string& text);
    std::int64_t nowNs() const;
    std::int64_t earliestOutputNs() const;
    void forgetDelivered();
    void runDueActions();

    box::Options m_options;
    box::Memory m_memory;
    box::ReplyMaker m_replies; // reads m_memory
    box::FaultInjector m_faults;
    box::ConsoleInput m_console;
    Phase m_phase = Phase::Idle;
    std::int64_t m_stepAt = 0;     // when the phase's next step comes (Idle: the poll's end)
    std::int64_t m_lastActive = 0; // when it last sent a reply or chatter
    std::deque<Request> m_queue;   // request lines read, not yet answered
    std::uint32_t m_newest = 0;
    long m_requestsTaken = 0;
    // The answer being delivered.
    box::Answer m_answer;
    box::AnswerSchedule m_schedule;
    std::int64_t m_answerStart = 0;
    Logged m_current;
    // Input on its way to the box or waiting to be read: arrival time → characters.
    std::deque<std::pair<std::int64_t, QByteArray>> m_input;
    std::multiset<std::int64_t> m_outputTimes; // what it sent that has not arrived yet
    std::multimap<std::int64_t, std::function<void()>> m_actions;
    bool m_lost = false;
    bool m_killed = false;
    std::int64_t m_lostAt = 0;
    QList<Logged> m_log;
    std::multimap<int, std::pair<double, std::function<void()>>> m_afterRequests;
};
