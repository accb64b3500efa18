/*
 * Plays a box as a state machine on nanosecond timestamps, advanced only when the engine sleeps,
 * waits or looks at the line. Each such call first plays the steps that are due and then lets
 * ScriptedLine do the actual line work. What the engine sends is queued with its arrival time,
 * parsed into requests, and answered one at a time by pieces written ahead with their future
 * delivery times. Those delivery times are also kept in a set of their own, which tells a waiting
 * engine when to wake.
 */
#include "SimulatedBox.h"

#include "BoxFlags.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;

// Later than every real time, so std::min and the limit checks need no special case for "nothing
// to come".
constexpr std::int64_t Never = std::numeric_limits<std::int64_t>::max();

std::int64_t ns(nanoseconds duration) {
    return duration.count();
}

box::Options optionsFrom(const QStringList& flags) {
    const BoxFlags parsed = ParseBoxFlags(flags);
    // A help request parses without a problem but describes no box, so it is refused like a wrong
    // flag.
    if (parsed.help || !parsed.problem.empty())
        throw std::invalid_argument("halvern-box flags " + flags.join(' ').toStdString() + ": " +
                                    (parsed.help ? "--help makes no box" : parsed.problem));
    return parsed.options;
}

box::Memory memoryFrom(const box::Options& options) {
    if (options.imagePath.empty())
        return box::memoryFor(options);
    std::ifstream in(options.imagePath, std::ios::binary);
    if (!in)
        throw std::invalid_argument("cannot read " + options.imagePath);
    return box::memoryFor(options, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in),
                                                             std::istreambuf_iterator<char>()));
}

} // namespace

SimulatedBox::SimulatedBox(const QStringList& flags) : SimulatedBox(optionsFrom(flags)) {}

// The later members are built from m_options and m_memory, so those two must stay declared first
// in the class: initialisation follows declaration order.
SimulatedBox::SimulatedBox(box::Options options)
    : m_options(std::move(options)), m_memory(memoryFrom(m_options)),
      m_replies(m_options, m_memory), m_faults(m_options.faults, m_options.seed),
      m_console(m_options.console, m_options.echo, m_options.shellFile) {}

// The end is exclusive: 0x10 to 0x14 gives four bytes.
QByteArray SimulatedBox::memory(std::uint32_t start, std::uint32_t end) const {
    QByteArray bytes;
    bytes.reserve(qsizetype(end - start));
    for (std::uint32_t a = start; a < end; ++a)
        bytes.append(char(m_memory.at(a)));
    return bytes;
}

void SimulatedBox::at(double atMs, std::function<void()> action) {
    // Milliseconds become nanoseconds, so 1.5 is stored as 1500000. Actions with the same time run
    // in the order they were added.
    m_actions.emplace(std::int64_t(atMs * 1e6), std::move(action));
}

void SimulatedBox::afterRequests(int count, double delayMs, std::function<void()> action) {
    // The count is looked up once, when the log reaches that size, so an action has to be
    // registered before that request is finished.
    m_afterRequests.emplace(count, std::make_pair(delayMs, std::move(action)));
}

void SimulatedBox::openAgain() {
    // Output due by now must be on the line before discard() below, or it would turn up in the new
    // run. m_lost is not reset, so a box that has hung up stays gone.
    playUntil(nowNs(), false);
    m_killed = false;
    reopen();
    ScriptedLine::discard();
    forgetDelivered();
}

std::int64_t SimulatedBox::nowNs() const {
    return duration_cast<nanoseconds>(now().time_since_epoch()).count();
}

void SimulatedBox::runDueActions() {
    while (!m_actions.empty() && m_actions.begin()->first <= nowNs()) {
        // Copied and erased before the call, because the action may itself add actions to the map.
        const auto action = m_actions.begin()->second;
        m_actions.erase(m_actions.begin());
        action();
    }
}

std::int64_t SimulatedBox::earliestOutputNs() const {
    return m_outputTimes.empty() ? Never : *m_outputTimes.begin();
}

void SimulatedBox::write(std::int64_t at, const std::string& text) {
    // An empty text gets no delivery time, which would otherwise wake a waiting engine for
    // nothing.
    if (text.empty())
        return;
    const double ms = double(at) / 1e6;
    arrive(ms, QByteArray::fromStdString(text));
    // The time the line will deliver it at, rounded as it rounds.
    m_outputTimes.insert(std::int64_t(ms * 1e6));
}

// --- the box ------------------------------------------------------------------------------

std::int64_t SimulatedBox::nextStepNs() const {
    switch (m_phase) {
    case Phase::Idle: {
        const std::int64_t pollEnd = m_stepAt + ns(box::InputPoll);
        if (m_input.empty())
            return pollEnd;
        // Input cuts the poll short, but not to before the poll began. For a poll from 100 to 110
        // ms, input that came at 95 gives 100, input at 104 gives 104, and input at 120 gives 110.
        return std::min(pollEnd, std::max(m_stepAt, m_input.front().first));
    }
    case Phase::Gone:
        return Never;
    default:
        return m_stepAt;
    }
}

void SimulatedBox::playUntil(std::int64_t limitNs, bool wakeOnOutput) {
    for (;;) {
        // After the line is lost the box takes no more steps, but actions up to the limit still
        // run.
        const std::int64_t next = m_lost ? Never : nextStepNs();
        // Worked out anew each turn, since the step just played may have written output that is
        // due earlier than limitNs.
        const std::int64_t limit = wakeOnOutput ? std::min(limitNs, earliestOutputNs()) : limitNs;
        // An action comes in its place among the box's steps, so that it sees the box as it
        // was at its moment.
        if (!m_actions.empty() && m_actions.begin()->first <= std::min(next, limit)) {
            const auto action = m_actions.begin()->second;
            m_actions.erase(m_actions.begin());
            action();
            continue;
        }
        // A step that falls exactly on the limit is still played; an action at that same time has
        // gone before it.
        if (next > limit)
            break;
        step(next);
    }
}

void SimulatedBox::step(std::int64_t at) {
    switch (m_phase) {
    case Phase::Idle:
        // takeInput() comes first and always runs, so input that is due suppresses the chatter.
        // With chatterMs at 500, the line is written once 500 ms have passed since the last reply
        // or chatter.
        if (!takeInput(at) && m_options.chatterMs > 0 &&
            at - m_lastActive >= std::int64_t(m_options.chatterMs) * 1000000) {
            write(at, box::ChatterLine);
            m_lastActive = at;
        }
        loopTop(at);
        break;
    case Phase::Delivering:
        deliveryDone(at);
        break;
    case Phase::BeforeSecondAnswer:
        secondAnswer(at);
        break;
    case Phase::Settling:
        // Both faults come through this phase; when both are due, the flood wins and the line
        // stays open.
        if (m_faults.shouldFlood()) {
            m_phase = Phase::Flooding;
            m_stepAt = at;
        } else {
            m_phase = Phase::Gone;
            m_lost = true;
            m_lostAt = at;
        }
        break;
    case Phase::Flooding: {
        write(at, m_faults.floodChunk(box::FloodChunk));
        // Requests are read and ignored, so the tool can always send.
        while (!m_input.empty() && m_input.front().first <= at)
            m_input.pop_front();
        // The next chunk follows after the time this one takes to send, so the flood keeps to the
        // line's speed.
        m_stepAt = at + ns(box::CharacterTime * box::FloodChunk);
        break;
    }
    case Phase::Gone:
        break;
    }
}

void SimulatedBox::loopTop(std::int64_t at) {
    // Checked before the queue, so requests still waiting go unanswered once a fault is due.
    if (m_faults.shouldHangUp() || m_faults.shouldFlood()) {
        m_phase = Phase::Settling;
        m_stepAt = at + ns(box::BeforeTheLineGoesBad);
    } else if (m_queue.empty()) {
        m_phase = Phase::Idle;
        m_stepAt = at; // the poll starts
    } else {
        answerNext(at);
    }
}

bool SimulatedBox::takeInput(std::int64_t at) {
    QByteArray chunk;
    // Gathers several arrivals into one chunk and splits the last if it does not fit. If the limit
    // were 10, arrivals of 6 and 7 characters would give 6 + 4, and the remaining 3 would keep
    // their arrival time for the next call.
    while (!m_input.empty() && m_input.front().first <= at &&
           chunk.size() < qsizetype(box::InputChunk)) {
        QByteArray& first = m_input.front().second;
        const qsizetype take = std::min(first.size(), qsizetype(box::InputChunk) - chunk.size());
        chunk += first.left(take);
        first.remove(0, take);
        if (first.isEmpty())
            m_input.pop_front();
    }
    if (chunk.isEmpty())
        return false;
    box::ConsoleInput::Taken taken = m_console.feed(chunk.constData(), std::size_t(chunk.size()));
    write(at, taken.echo);
    for (box::Command& command : taken.commands) {
        // Set when the request is read, not when it is answered, so m_newest can run ahead of the
        // request being answered.
        if (command.kind == box::Command::Kind::Read)
            m_newest = command.address;
        m_queue.push_back({std::move(command), at});
    }
    return true;
}

void SimulatedBox::answerNext(std::int64_t at) {
    const Request taken = m_queue.front();
    m_queue.pop_front();
    m_answer = taken.command.kind == box::Command::Kind::Empty
                   ? m_faults.promptOnly()
                   : m_faults.answer(m_replies.next(taken.command));
    if (m_options.headerNewest && !m_answer.text.empty()) {
        // Reads everything that has arrived by now, since the first line must show the newest
        // request and not the one being answered.
        while (takeInput(at)) {
        }
        m_answer.text = box::withNewestInHeader(std::move(m_answer.text), m_newest);
    }
    m_schedule = box::answerSchedule(m_answer, m_options.mode,
                                     std::chrono::milliseconds(m_options.latencyMs));
    m_answerStart = at;
    m_current = {taken.command.address,
                 taken.command.length,
                 QString::fromStdString(m_answer.kind),
                 double(taken.receivedNs) / 1e6,
                 0,
                 0};
    bool first = true;
    // The whole answer is written now with future times: started at 5 ms, a piece at offset 2 ms
    // is due at 7 ms. Only reply pieces set the logged first and last times.
    for (const box::Piece& piece : m_schedule.pieces) {
        const std::int64_t pieceAt = at + ns(piece.at);
        if (piece.part == box::Piece::Part::Reply) {
            if (first)
                m_current.firstMs = double(pieceAt) / 1e6;
            first = false;
            m_current.lastMs = double(pieceAt) / 1e6;
        }
        // A second answer whose first line shows the newest request is made when it begins.
        if (!(m_options.headerNewest && piece.part == box::Piece::Part::SecondAnswer))
            write(pieceAt, piece.text);
    }
    if (m_options.headerNewest && m_schedule.secondAnswerAt) {
        // The box has to stop here, because requests arriving before the second answer begins can
        // still change its first line.
        m_phase = Phase::BeforeSecondAnswer;
        m_stepAt = at + ns(*m_schedule.secondAnswerAt);
    } else {
        m_phase = Phase::Delivering;
        m_stepAt = at + ns(m_schedule.end);
    }
}

void SimulatedBox::secondAnswer(std::int64_t at) {
    while (takeInput(at)) {
    }
    const std::string text = box::withNewestInHeader(m_answer.text, m_newest);
    // Offsets, sizes and times come from the schedule made for the first answer; only the
    // characters are taken from the new text. Times count from m_answerStart, not from this step.
    for (const box::Piece& piece : m_schedule.pieces)
        if (piece.part == box::Piece::Part::SecondAnswer)
            write(m_answerStart + ns(piece.at), text.substr(piece.from, piece.text.size()));
    m_phase = Phase::Delivering;
    m_stepAt = m_answerStart + ns(m_schedule.end);
}

void SimulatedBox::deliveryDone(std::int64_t at) {
    m_lastActive = at;
    if (m_options.deafWhileSending) {
        // What came in while the reply went out was never heard.
        while (!m_input.empty() && m_input.front().first <= at)
            m_input.pop_front();
        m_queue.clear();
    }
    m_log.append(m_current);
    // Looked up after the append, so a count of 1 matches the first request.
    const auto [first, last] = m_afterRequests.equal_range(int(m_log.size()));
    for (auto it = first; it != last; ++it)
        this->at(double(at) / 1e6 + it->second.first, it->second.second);
    ++m_requestsTaken;
    // Requests that got no reply count too; a negative exitAfter turns this off.
    if (m_options.exitAfter >= 0 && m_requestsTaken >= m_options.exitAfter) {
        m_phase = Phase::Gone;
        m_lost = true;
        m_lostAt = at;
        return;
    }
    loopTop(at);
}

void SimulatedBox::received(const QByteArray& text) {
    // A pseudo-terminal hands what the tool writes to the box at once, as halvern-box gets it.
    m_input.emplace_back(nowNs(), text);
}

QByteArray SimulatedBox::delivered(const QByteArray& text) {
    QByteArray kept = text;
    kept.removeIf([](char c) { return c == '\0'; });
    return kept;
}

// --- the line, as the engine sees it ------------------------------------------------------

// The line hands over everything due by now whenever it is looked at.
void SimulatedBox::forgetDelivered() {
    // Times equal to now go as well. One left behind would put the limit of the next waking wait
    // in the past and keep the box from playing on.
    m_outputTimes.erase(m_outputTimes.begin(), m_outputTimes.upper_bound(nowNs()));
}

void SimulatedBox::sleepFor(Duration duration) {
    const std::int64_t target = nowNs() + std::max<std::int64_t>(0, ns(duration));
    // The box is played to the end of the sleep before the clock moves, so that everything it
    // sends meanwhile is already on the line with its time.
    playUntil(target, false);
    ScriptedLine::sleepFor(duration);
    if (m_lost)
        ScriptedLine::discard();
    forgetDelivered();
    runDueActions();
}

bool SimulatedBox::isOpen() {
    // A hang-up due by now has to take effect before the state is reported.
    playUntil(nowNs(), false);
    return !m_lost && !m_killed && ScriptedLine::isOpen();
}

void SimulatedBox::send(const QByteArray& text) {
    playUntil(nowNs(), false);
    if (m_lost)
        throw std::runtime_error("the simulated box's line: cannot send: the device was lost: "
                                 "the box hung up");
    if (m_killed)
        throw std::runtime_error("the program was killed");
    ScriptedLine::send(text);
}

int SimulatedBox::waiting() {
    playUntil(nowNs(), false);
    const int count = ScriptedLine::waiting();
    forgetDelivered();
    return m_lost || m_killed ? 0 : count;
}

bool SimulatedBox::waitForInput(Clock::Duration duration) {
    const std::int64_t deadline = nowNs() + std::max<std::int64_t>(0, ns(duration));
    playUntil(nowNs(), false);
    // A port that is closed or lost ends every wait at once.
    if (m_lost || m_killed || !ScriptedLine::isOpen())
        return false;
    // Text already waiting does not end the wait; only a count above this one does.
    const int before = ScriptedLine::waiting();
    forgetDelivered();
    for (;;) {
        // Stops at the first output, so the engine can act on it before the box plays any further.
        playUntil(deadline, true);
        if (m_killed)
            return false;
        if (m_lost) {
            // The clock moves only to the moment of the loss: in a wait from 100 to 300 ms with a
            // hang-up at 180, the engine wakes at 180.
            if (m_lostAt > nowNs())
                ScriptedLine::sleepFor(nanoseconds(m_lostAt - nowNs()));
            ScriptedLine::discard();
            forgetDelivered();
            runDueActions();
            return false;
        }
        const bool arrived = ScriptedLine::waitForInput(nanoseconds(deadline - nowNs()));
        forgetDelivered();
        runDueActions();
        if (!arrived)
            return false;
        if (ScriptedLine::waiting() > before)
            return true;
        // What came was only NULs, which the port drops: the wait goes on.
        if (nowNs() >= deadline)
            return false;
    }
}

QByteArray SimulatedBox::read() {
    playUntil(nowNs(), false);
    const QByteArray text = ScriptedLine::read();
    forgetDelivered();
    return m_lost || m_killed ? QByteArray() : text;
}

QByteArray SimulatedBox::peek(int count) {
    playUntil(nowNs(), false);
    const QByteArray text = ScriptedLine::peek(count);
    // Peeked text stays on the line, yet its times are forgotten, because the set tracks what has
    // still to arrive and not what is unread.
    forgetDelivered();
    return m_lost || m_killed ? QByteArray() : text;
}

QByteArray SimulatedBox::read(int count) {
    playUntil(nowNs(), false);
    const QByteArray text = ScriptedLine::read(count);
    forgetDelivered();
    return m_lost || m_killed ? QByteArray() : text;
}

int SimulatedBox::discard() {
    // Puts output due by now on the line first, so that it is dropped and counted with the rest.
    playUntil(nowNs(), false);
    const int dropped = ScriptedLine::discard();
    forgetDelivered();
    return m_lost || m_killed ? 0 : dropped;
}
