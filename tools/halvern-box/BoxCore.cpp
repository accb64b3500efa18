#include "BoxCore.h"

#include <algorithm>
#include <cstdio>

namespace box {

std::uint8_t Memory::pattern(std::uint32_t address) {
    // A cheap hash, so that a block written at the wrong address never looks right.
    std::uint32_t x = address * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return std::uint8_t(x >> 24);
}

std::uint8_t Memory::at(std::uint32_t address) const {
    if (!m_hasImage)
        return pattern(address);
    return address < m_image.size() ? m_image[address] : 0xFF;
}

namespace {

std::optional<std::uint32_t> parseHex(const std::string& text) {
    if (text.empty() || text.size() > 8)
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * 16 + std::uint32_t(digit);
    }
    return value;
}

} // namespace

std::string hex(std::uint32_t value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*X", width, value);
    return buffer;
}

std::optional<Request> parseRequest(const std::string& line) {
    if (line.rfind("400 ", 0) != 0)
        return std::nullopt;
    const std::string rest = line.substr(4);
    const auto space = rest.find(' ');
    if (space == std::string::npos)
        return std::nullopt;
    const auto address = parseHex(rest.substr(0, space));
    const auto length = parseHex(rest.substr(space + 1));
    if (!address || !length)
        return std::nullopt;
    return Request{*address, *length};
}

std::vector<std::string> LineSplitter::feed(const char* data, std::size_t size) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n' && m_afterCr) {
            m_afterCr = false; // the LF of a CR LF
            continue;
        }
        m_afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(m_line));
            m_line.clear();
        } else if (m_line.size() < 256) {
            m_line += c;
        }
    }
    return lines;
}

std::string formatReply(const Memory& memory, const Request& request, int headerWidth) {
    std::string header = "400 " + hex(request.address, 8) + " " + hex(request.length, 4);
    header.resize(std::max<std::size_t>(header.size(), std::size_t(std::max(headerWidth, 0))), ' ');
    std::string reply = header + "\r\n";
    for (std::uint32_t line = 0; line * 16 < request.length; ++line) {
        reply += "400: ";
        const std::uint32_t count = std::min<std::uint32_t>(16, request.length - line * 16);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i > 0)
                reply += ' ';
            reply += hex(memory.at(request.address + line * 16 + i), 2);
        }
        reply += " :\r\n";
    }
    return reply;
}

std::string withBlankHeader(std::string reply) {
    const auto end = reply.find("\r\n");
    if (end == std::string::npos)
        return reply;
    std::string header = "memory read";
    header.resize(end, ' ');
    return reply.replace(0, end, header);
}

std::string unescape(const std::string& text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            result += text[i];
            continue;
        }
        const char c = text[++i];
        result += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    }
    return result;
}

bool FaultInjector::chance(double rate) {
    if (rate <= 0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < rate;
}

Answer FaultInjector::answer(const std::string& cleanReply) {
    ++m_requests;
    Answer result;
    if (m_faults.silent) {
        result.kind = "silent";
        return result;
    }
    if (m_requests <= m_faults.skipFirst) {
        result.kind = "skipped";
        return result;
    }
    ++m_replies;
    std::string text = cleanReply;
    std::vector<std::string> kinds;

    if (chance(m_faults.shortRate)) {
        // Drop the last byte of the last data line and pad the header so the length still fits.
        const auto lastColon = text.rfind(" :");
        if (lastColon != std::string::npos && lastColon >= 3) {
            text.erase(lastColon - 3, 3);
            text.insert(ReplyHeaderWidth - 1, 3, ' ');
            kinds.push_back("short");
        }
    }
    if (chance(m_faults.strayLfRate)) {
        std::uniform_int_distribution<std::size_t> where(0, text.size() - 1);
        text[where(m_random)] = '\n';
        kinds.push_back("stray-lf");
    }
    if (m_faults.dropRate > 0 || m_faults.noiseRate > 0 || m_faults.nulRate > 0) {
        std::string line;
        line.reserve(text.size() + 16);
        int dropped = 0, noise = 0, nuls = 0;
        for (char c : text) {
            if (chance(m_faults.dropRate))
                ++dropped;
            else
                line += c;
            if (chance(m_faults.noiseRate)) {
                line += char(std::uniform_int_distribution<int>(0x21, 0x7E)(m_random));
                ++noise;
            }
            if (chance(m_faults.nulRate)) {
                line += '\0';
                ++nuls;
            }
        }
        text = std::move(line);
        if (dropped)
            kinds.push_back("dropped");
        if (noise)
            kinds.push_back("noise");
        if (nuls)
            kinds.push_back("nul");
    }
    if (chance(m_faults.extraTextRate)) {
        text += "OK\r\n> ";
        kinds.push_back("extra-text");
    }
    if (chance(m_faults.consoleRate)) {
        result.afterText = "[" + std::to_string(m_requests) + "] tuner: signal locked\r\n";
        result.afterDelayMs = std::uniform_int_distribution<int>(0, 30)(m_random);
        kinds.push_back("console");
    }
    result.thinkMs = m_faults.thinkMs;
    if (m_faults.thinkJitterMs > 0)
        result.thinkMs += std::uniform_int_distribution<int>(0, m_faults.thinkJitterMs)(m_random);
    if (chance(m_faults.slowRate)) {
        result.thinkMs += std::uniform_int_distribution<int>(
            m_faults.slowMinMs, std::max(m_faults.slowMinMs, m_faults.slowMaxMs))(m_random);
        kinds.push_back("slow");
    }
    if (m_requests == m_faults.lateAt) {
        result.thinkMs += m_faults.lateMs;
        kinds.push_back("late");
    }
    if (chance(m_faults.twiceRate)) {
        result.sentTwice = true;
        kinds.push_back("twice");
    }
    if (chance(m_faults.answerTwiceRate) || m_requests == m_faults.answerTwiceAt) {
        result.secondAnswerMs = m_faults.thinkMs;
        if (m_faults.thinkJitterMs > 0)
            result.secondAnswerMs +=
                std::uniform_int_distribution<int>(0, m_faults.thinkJitterMs)(m_random);
        kinds.push_back("answered-twice");
    }
    result.prompt = m_faults.prompt;
    result.promptMs = m_faults.promptMs;
    if (m_faults.pauseAfter >= 0 && chance(m_faults.pauseRate)) {
        result.pauseAtChar = m_faults.pauseAfter;
        result.pauseMs = m_faults.pauseMs;
        kinds.push_back("pause");
    }
    result.text = std::move(text);
    result.kind = "reply";
    for (const auto& kind : kinds)
        result.kind += "+" + kind;
    return result;
}

std::string FaultInjector::floodChunk(std::size_t size) {
    static const std::string noise = "dvb0: demux overflow, resync ";
    std::string chunk;
    while (chunk.size() < size)
        chunk += noise;
    chunk.resize(size);
    return chunk;
}

std::optional<LineMode> parseLineMode(const std::string& name) {
    if (name == "instant")
        return LineMode::Instant;
    if (name == "paced")
        return LineMode::Paced;
    if (name == "usb")
        return LineMode::Usb;
    if (name == "latency")
        return LineMode::Latency;
    return std::nullopt;
}

std::vector<Slice> deliverySchedule(LineMode mode, std::size_t characters,
                                    std::chrono::nanoseconds latency) {
    using std::chrono::nanoseconds;
    std::vector<Slice> slices;
    if (characters == 0)
        return slices;
    // When the line has finished carrying the first n characters.
    const auto lineDone = [](std::size_t n) { return nanoseconds(CharacterTime * n); };
    switch (mode) {
    case LineMode::Instant:
        slices.push_back({nanoseconds(0), characters});
        break;
    case LineMode::Paced: {
        // Small slices, each written once the line has carried it, as a UART receives.
        constexpr std::size_t slice = 8;
        for (std::size_t done = 0; done < characters; done += slice) {
            const std::size_t size = std::min(slice, characters - done);
            slices.push_back({lineDone(done + size), size});
        }
        break;
    }
    case LineMode::Usb: {
        std::size_t done = 0;
        for (; done + UsbPacket <= characters; done += UsbPacket)
            slices.push_back({lineDone(done + UsbPacket), std::size_t(UsbPacket)});
        if (done < characters) {
            // A part packet waits for the adapter's latency timer after the last full one.
            const nanoseconds lastPacket = done == 0 ? nanoseconds(0) : lineDone(done);
            const nanoseconds ready = std::max(lineDone(characters), lastPacket + latency);
            slices.push_back({ready, characters - done});
        }
        break;
    }
    case LineMode::Latency: {
        std::size_t done = 0;
        for (int tick = 1; done < characters; ++tick) {
            const nanoseconds at = std::max(latency, nanoseconds(CharacterTime * 8)) * tick;
            const std::size_t carried =
                std::min<std::size_t>(characters, std::size_t(at / CharacterTime));
            if (carried > done) {
                slices.push_back({at, carried - done});
                done = carried;
            }
        }
        break;
    }
    }
    return slices;
}

} // namespace box
