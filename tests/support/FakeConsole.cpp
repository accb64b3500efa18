#include "FakeConsole.h"

#include "BoxCore.h"

#include <algorithm>

namespace {
constexpr double CharacterMs = 10 * 1000.0 / 115200;
}

void ScriptedLine::arrive(double atMs, const QByteArray& text) {
    m_pending.emplace(std::int64_t(atMs * 1e6), text);
}

double ScriptedLine::carry(double startMs, const QByteArray& text) {
    // A UART hands over a few characters at a time.
    constexpr int Slice = 8;
    for (qsizetype done = 0; done < text.size(); done += Slice) {
        const QByteArray part = text.mid(done, Slice);
        arrive(startMs + double(done + part.size()) * CharacterMs, part);
    }
    return startMs + double(text.size()) * CharacterMs;
}

void ScriptedLine::deliverUntil(std::int64_t ns) {
    while (!m_pending.empty() && m_pending.begin()->first <= ns) {
        m_waiting += delivered(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
    }
}

void ScriptedLine::sleepFor(Duration duration) {
    m_now += std::max<std::int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count(), 0);
    deliverUntil(m_now);
}

void ScriptedLine::send(const QByteArray& text) {
    if (!m_open)
        throw std::runtime_error("the line is closed");
    // Lines sent together are counted one by one, as the console takes them.
    for (qsizetype from = 0; from < text.size();) {
        const qsizetype end = text.indexOf('\n', from);
        const qsizetype next = end < 0 ? text.size() : end + 1;
        m_sent.append(text.mid(from, next - from));
        from = next;
    }
    received(text);
}

int ScriptedLine::waiting() {
    deliverUntil(m_now);
    return m_open ? int(m_waiting.size()) : 0;
}

bool ScriptedLine::waitForInput(Clock::Duration duration) {
    const std::int64_t deadline =
        m_now + std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
    if (m_open && !m_pending.empty() && m_pending.begin()->first <= deadline) {
        m_now = std::max(m_now, m_pending.begin()->first);
        deliverUntil(m_now);
        return true;
    }
    m_now = std::max(m_now, deadline);
    deliverUntil(m_now);
    return false;
}

QByteArray ScriptedLine::read() {
    deliverUntil(m_now);
    return m_open ? std::exchange(m_waiting, {}) : QByteArray();
}

QByteArray ScriptedLine::read(int count) {
    deliverUntil(m_now);
    if (!m_open)
        return {};
    QByteArray first = m_waiting.left(count);
    m_waiting.remove(0, first.size());
    return first;
}

QByteArray ScriptedLine::peek(int count) {
    deliverUntil(m_now);
    return m_open ? m_waiting.left(count) : QByteArray();
}

int ScriptedLine::discard() {
    deliverUntil(m_now);
    return int(std::exchange(m_waiting, {}).size());
}

FakeConsole::FakeConsole(Script script) : m_script(std::move(script)), m_random(m_script.seed) {
    if (!m_script.memory)
        m_script.memory = [](std::uint32_t a) { return box::Memory::pattern(a); };
    // An hour of chatter is more than any test runs.
    if (m_script.chatterMs > 0)
        for (double at = m_script.chatterMs; at < 3600e3; at += m_script.chatterMs)
            arrive(at, m_script.chatter);
}

double FakeConsole::think() {
    // A small generator of its own, so a script gives the same times everywhere.
    m_random = m_random * 6364136223846793005ULL + 1442695040888963407ULL;
    const int span = m_script.thinkMaxMs - m_script.thinkMinMs;
    return m_script.thinkMinMs +
           (span > 0 ? double((m_random >> 33) % std::uint64_t(span + 1)) : 0);
}

QByteArray FakeConsole::replyFor(std::uint32_t address, std::uint32_t shown) const {
    // The box's own layout, for the block's bytes; only the first line depends on the address.
    std::vector<std::uint8_t> block(512);
    const int reads = m_script.changes(address) ? ++m_reads[address] : 0;
    for (std::uint32_t i = 0; i < 512; ++i)
        block[i] = std::uint8_t(m_script.memory(address + i) ^ (i < 4 ? reads : 0));
    std::string reply = box::formatReply(box::Memory(std::move(block)), {0, 512});
    const auto end = reply.find("\r\n");
    std::string header =
        m_script.headerShowsNewest ? QByteArray("400 ghijklmn 0200").toStdString()
        : m_script.headerShowsAddress
            ? QByteArray("400 ")
                  .append(QByteArray::number(shown, 16).toUpper().rightJustified(8, '0'))
                  .append(" 0200")
                  .toStdString()
            : std::string("memory read");
    header.resize(end, ' ');
    reply.replace(0, end, header);
    return QByteArray::fromStdString(reply);
}

QByteArray FakeConsole::memory(std::uint32_t start, std::uint32_t end) const {
    QByteArray bytes;
    for (std::uint32_t a = start; a < end; ++a)
        bytes.append(char(m_script.memory(a)));
    return bytes;
}

void FakeConsole::received(const QByteArray& text) {
    // Lines sent together are taken one after the other, each once it has crossed the line.
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype cr = text.indexOf('\r', from);
        qsizetype end = cr < 0 ? text.size() : cr + 1;
        if (end < text.size() && text[end] == '\n')
            ++end;
        receivedLine(text.mid(from, end - from), double(end) * CharacterMs);
        from = end;
    }
}

void FakeConsole::receivedLine(const QByteArray& text, double crossedMs) {
    const auto request = box::parseRequest(text.trimmed().toStdString());
    const int n = m_requests++;
    // The line reaches the console once its characters have crossed the line.
    const double arrived = nowMs() + crossedMs;
    if (m_script.echo)
        arrive(arrived, text);
    if (request)
        m_newest = request->address;
    double at = std::max(arrived, m_freeAtMs);
    if (m_script.deafWhileSending && arrived < m_freeAtMs)
        return;
    if (!request || m_script.unanswered(n)) {
        m_freeAtMs = at;
        return;
    }
    const double startsAt = at + think() + m_script.lateMs(n);
    const std::uint32_t carried = m_script.oneBehind ? m_previous : request->address;
    m_previous = request->address;
    QByteArray reply = replyFor(carried, request->address);
    if (m_script.digitChanged(n)) {
        // The first digit of the second data line, after its "400: ": '0' becomes '1', any
        // other digit '0'.
        const qsizetype at = reply.indexOf("\r\n", reply.indexOf("\r\n") + 2) + 2 + 5;
        reply[at] = reply[at] == '0' ? '1' : '0';
    }
    at = sendReply(n, startsAt, reply);
    if (m_script.sentTwice(n))
        at = carry(at + m_script.twiceGapMs, reply);
    if (m_script.answeredTwice(n))
        at = carry(at + think(), reply);
    if (!m_script.prompt.isEmpty())
        at = carry(at + m_script.promptMs, m_script.prompt);
    m_freeAtMs = at;
}

double FakeConsole::sendReply(int n, double startsAt, const QByteArray& reply) {
    if (m_script.replyLost(n))
        return startsAt + double(reply.size()) * CharacterMs;
    const Script::Pause pause = m_script.pauseInReply(n);
    if (pause.ms <= 0)
        return carry(startsAt, reply);
    const double cutAt = carry(startsAt, reply.left(pause.at));
    return carry(cutAt + pause.ms, reply.mid(pause.at));
}

// A first line that shows the newest request carries placeholders, g to n for the eight
// digits, filled in as it goes out.
QByteArray FakeConsole::delivered(const QByteArray& text) {
    if (!m_script.headerShowsNewest)
        return text;
    const QByteArray digits = QByteArray::number(m_newest, 16).toUpper().rightJustified(8, '0');
    QByteArray out = text;
    for (char& c : out)
        if (c >= 'g' && c <= 'n')
            c = digits[c - 'g'];
    return out;
}
