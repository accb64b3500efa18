#include "BoxCore.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

namespace box {

std::uint8_t Memory::pattern(std::uint32_t address) {
    // A cheap hash, so that a block written at the wrong address never looks right.
    std::uint32_t x = address * 0x9E3779B1u;
    x ^= x >> 15;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return std::uint8_t(x >> 24);
}

std::uint8_t Memory::volatileMask(std::uint32_t read) {
    return read == 0 ? 0 : std::uint8_t(1 + (read - 1) % 255);
}

namespace {

// One block's pattern with `count` bytes spread over it that count up with the block.
std::uint8_t nearlyAlike(std::uint32_t address, std::uint32_t count) {
    const std::uint32_t block = address / BlockSize, offset = address % BlockSize;
    const std::uint32_t spacing = BlockSize / count;
    const bool counts = offset % spacing == 7;
    return std::uint8_t(Memory::pattern(offset) + (counts ? block : 0));
}

std::uint8_t flashLayout(std::uint32_t address) {
    constexpr std::uint32_t marked = 16, erased = 64, dataAgain = 136;
    const std::uint32_t block = address / BlockSize, offset = address % BlockSize;
    if (block < marked || block >= dataAgain)
        return Memory::pattern(address);
    if (block >= erased)
        return 0xFF;
    // A header as UBI writes at the start of each erased block: a tag, a version and a 64-bit
    // big-endian sequence number.
    static const std::uint8_t tag[] = {'U', 'B', 'I', '#', 1, 0, 0, 0};
    if (offset < sizeof tag)
        return tag[offset];
    if (offset < 16)
        return offset == 15 ? std::uint8_t(block - marked + 1) : 0;
    return 0xFF;
}

} // namespace

std::uint8_t Memory::ofKind(MemoryKind kind, std::uint32_t address) {
    const std::uint32_t block = address / BlockSize, offset = address % BlockSize;
    switch (kind) {
    case MemoryKind::Pattern:
        break;
    case MemoryKind::Counter:
        return offset < 4 ? std::uint8_t(block >> (8 * offset)) : pattern(offset);
    case MemoryKind::IndexRecords: {
        static const std::uint8_t tag[] = {0xA5, 0x5A};
        if (offset < 2)
            return tag[offset];
        if (offset < 4)
            return std::uint8_t(offset == 2 ? block >> 8 : block);
        return pattern(0x10000 + offset);
    }
    case MemoryKind::ErasedSequence:
        return offset == 0 ? std::uint8_t(block) : 0xFF;
    case MemoryKind::Near3:
        return nearlyAlike(address, 3);
    case MemoryKind::Near8:
        return nearlyAlike(address, 8);
    case MemoryKind::FlashLayout:
        return flashLayout(address);
    }
    return pattern(address);
}

std::uint8_t Memory::at(std::uint32_t address) const {
    return at(address, 0);
}

std::uint8_t Memory::at(std::uint32_t address, std::uint32_t read) const {
    std::uint8_t value;
    if (m_hasImage)
        value = address < m_image.size() ? m_image[address] : 0xFF;
    else
        value = ofKind(m_kind, address);
    if (m_volatile && m_volatile->holds(address))
        value ^= volatileMask(read);
    return value;
}

const std::vector<std::string>& memoryKindNames() {
    static const std::vector<std::string> names{
        "pattern", "counter", "index-records", "erased-sequence", "near3", "near8", "flash-layout"};
    return names;
}

std::optional<MemoryKind> parseMemoryKind(const std::string& name) {
    const auto& names = memoryKindNames();
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end())
        return std::nullopt;
    return MemoryKind(found - names.begin());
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

std::optional<AddressRange> parseAddressRange(const std::string& text) {
    const auto dash = text.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const auto number = [](std::string part) {
        if (part.rfind("0x", 0) == 0 || part.rfind("0X", 0) == 0)
            part.erase(0, 2);
        return parseHex(part);
    };
    const auto start = number(text.substr(0, dash));
    const auto end = number(text.substr(dash + 1));
    if (!start || !end || *start >= *end)
        return std::nullopt;
    return AddressRange{*start, *end};
}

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
    return formatReply(memory, request, headerWidth, request.address, 0);
}

std::string formatReply(const Memory& memory, const Request& request, int headerWidth,
                        std::uint32_t from, std::uint32_t read) {
    std::string header = "400 " + hex(request.address, 8) + " " + hex(request.length, 4);
    header.resize(std::max<std::size_t>(header.size(), std::size_t(std::max(headerWidth, 0))), ' ');
    std::string reply = header + "\r\n";
    for (std::uint32_t line = 0; line * 16 < request.length; ++line) {
        reply += "400: ";
        const std::uint32_t count = std::min<std::uint32_t>(16, request.length - line * 16);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (i > 0)
                reply += ' ';
            reply += hex(memory.at(from + line * 16 + i, read), 2);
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

namespace {

// The conversion of a header format that starts at `percent` ("%08X"): its length, or 0 when it
// is not one the format takes.
std::size_t conversionLength(const std::string& format, std::size_t percent) {
    std::size_t i = percent + 1;
    while (i < format.size() && i - percent <= 3 && format[i] >= '0' && format[i] <= '9')
        ++i;
    if (i >= format.size() || (format[i] != 'X' && format[i] != 'x' && format[i] != 'u'))
        return 0;
    return i + 1 - percent;
}

} // namespace

std::string headerFormatProblem(const std::string& format) {
    int conversions = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '\r' || format[i] == '\n')
            return "--header-text is one line";
        if (format[i] != '%')
            continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        const std::size_t length = conversionLength(format, i);
        if (length == 0)
            return "--header-text takes %X, %x or %u (with a 0 flag and a width of up to 3 "
                   "digits) for the address, and %% for a percent sign";
        if (++conversions > 1)
            return "--header-text shows the address once";
        i += length - 1;
    }
    return {};
}

std::string formatHeader(const std::string& format, std::uint32_t address) {
    std::string header;
    for (std::size_t i = 0; i < format.size(); ++i) {
        const std::size_t length = format[i] == '%' ? conversionLength(format, i) : 0;
        if (length == 0) {
            header += format[i];
            i += format[i] == '%' && i + 1 < format.size() && format[i + 1] == '%';
            continue;
        }
        char buffer[1100];
        const std::string conversion = format.substr(i, length);
        std::snprintf(buffer, sizeof buffer, conversion.c_str(), unsigned(address));
        header += buffer;
        i += length - 1;
    }
    return header;
}

std::string withHeader(std::string reply, const std::string& header) {
    const auto end = reply.find("\r\n");
    if (end == std::string::npos)
        return reply;
    std::string line = header;
    if (line.size() < end)
        line.resize(end, ' ');
    return reply.replace(0, end, line);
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
    spoilLength(text, kinds);
    spoilCharacters(text, kinds);
    addConsoleText(text, result, kinds);
    setTiming(result, kinds);
    setRepeats(result, kinds);
    setPause(result, kinds);
    result.text = std::move(text);
    result.kind = "reply";
    for (const auto& kind : kinds)
        result.kind += "+" + kind;
    return result;
}

void FaultInjector::spoilLength(std::string& text, std::vector<std::string>& kinds) {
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
}

void FaultInjector::spoilCharacters(std::string& text, std::vector<std::string>& kinds) {
    if (m_faults.dropRate <= 0 && m_faults.noiseRate <= 0 && m_faults.nulRate <= 0)
        return;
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

void FaultInjector::addConsoleText(std::string& text, Answer& result,
                                   std::vector<std::string>& kinds) {
    if (chance(m_faults.extraTextRate)) {
        text += "OK\r\n> ";
        kinds.push_back("extra-text");
    }
    if (chance(m_faults.consoleRate)) {
        result.afterText = "[" + std::to_string(m_requests) + "] tuner: signal locked\r\n";
        result.afterDelayMs = std::uniform_int_distribution<int>(0, 30)(m_random);
        kinds.push_back("console");
    }
}

int FaultInjector::thinkWithJitter() {
    int think = m_faults.thinkMs;
    if (m_faults.thinkJitterMs > 0)
        think += std::uniform_int_distribution<int>(0, m_faults.thinkJitterMs)(m_random);
    return think;
}

void FaultInjector::setTiming(Answer& result, std::vector<std::string>& kinds) {
    result.thinkMs = thinkWithJitter();
    if (chance(m_faults.slowRate)) {
        result.thinkMs += std::uniform_int_distribution<int>(
            m_faults.slowMinMs, std::max(m_faults.slowMinMs, m_faults.slowMaxMs))(m_random);
        kinds.push_back("slow");
    }
    if (m_requests == m_faults.lateAt) {
        result.thinkMs += m_faults.lateMs;
        kinds.push_back("late");
    }
}

void FaultInjector::setRepeats(Answer& result, std::vector<std::string>& kinds) {
    if (chance(m_faults.twiceRate) || m_requests == m_faults.twiceAt) {
        result.sentTwice = true;
        result.againGapMs = std::max(m_faults.twiceGapMs, 0);
        kinds.push_back("twice");
    }
    if (chance(m_faults.answerTwiceRate) || m_requests == m_faults.answerTwiceAt) {
        result.secondAnswerMs = thinkWithJitter();
        if (m_faults.twiceGapMs >= 0)
            result.secondAnswerMs = m_faults.twiceGapMs;
        kinds.push_back("answered-twice");
    }
    result.prompt = m_faults.prompt;
    result.promptMs = m_faults.promptMs;
}

void FaultInjector::setPause(Answer& result, std::vector<std::string>& kinds) {
    if (m_faults.pauseAfter >= 0 && chance(m_faults.pauseRate)) {
        result.pauseAtChar = m_faults.pauseAfter;
        result.pauseMs = m_faults.pauseMs;
        kinds.push_back("pause");
    }
}

Answer FaultInjector::promptOnly() const {
    Answer result;
    if (m_faults.silent) {
        result.kind = "silent";
        return result;
    }
    result.thinkMs = m_faults.thinkMs;
    result.prompt = m_faults.prompt;
    result.promptMs = m_faults.promptMs;
    result.kind = "prompt";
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

Faults Options::defaultFaults() {
    Faults faults;
    faults.pauseMs = 100;
    faults.slowMinMs = 100;
    faults.slowMaxMs = 1500;
    return faults;
}

const std::vector<std::string>& switchFlags() {
    static const std::vector<std::string> names{
        "silent",        "blank-header",       "echo",           "no-echo",
        "header-newest", "deaf-while-sending", "answer-previous"};
    return names;
}

const std::vector<std::string>& valueFlags() {
    static const std::vector<std::string> names{"line",
                                                "delay",
                                                "think",
                                                "think-jitter",
                                                "image",
                                                "link",
                                                "log",
                                                "exit-after",
                                                "seed",
                                                "skip-first",
                                                "drop-rate",
                                                "noise-rate",
                                                "nul-rate",
                                                "stray-lf-rate",
                                                "pause-after",
                                                "pause-ms",
                                                "pause-rate",
                                                "extra-text-rate",
                                                "console-rate",
                                                "flood-after",
                                                "short-rate",
                                                "hangup-after",
                                                "slow-rate",
                                                "slow-ms",
                                                "twice-rate",
                                                "answer-twice-rate",
                                                "prompt",
                                                "prompt-ms",
                                                "header-width",
                                                "latency-ms",
                                                "answer-twice-at",
                                                "late-at",
                                                "late-ms",
                                                "chatter-ms",
                                                "memory",
                                                "volatile",
                                                "header-text",
                                                "twice-at",
                                                "twice-gap-ms",
                                                "console",
                                                "byte-order",
                                                "file"};
    return names;
}

namespace {

std::optional<int> countOf(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || value < 0)
        return std::nullopt;
    return value;
}

// Read the same way whatever the locale says a decimal point is.
std::optional<double> rateOf(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !(value >= 0 && value <= 1))
        return std::nullopt;
    return value;
}

} // namespace

namespace {

using Has = std::function<bool(const std::string&)>;
using Value = std::function<std::string(const std::string&)>;

void applySwitches(Options& options, const Has& has) {
    options.faults.silent = has("silent");
    options.faults.blankHeader = has("blank-header");
    options.echo = has("echo");
    options.headerNewest = has("header-newest");
    options.deafWhileSending = has("deaf-while-sending");
    options.answerPrevious = has("answer-previous");
}

std::string applyCounts(Options& options, const Has& has, const Value& value) {
    Faults& faults = options.faults;
    const std::pair<const char*, int*> counts[] = {{"delay", &faults.thinkMs},
                                                   {"think", &faults.thinkMs},
                                                   {"think-jitter", &faults.thinkJitterMs},
                                                   {"skip-first", &faults.skipFirst},
                                                   {"pause-after", &faults.pauseAfter},
                                                   {"pause-ms", &faults.pauseMs},
                                                   {"flood-after", &faults.floodAfter},
                                                   {"hangup-after", &faults.hangupAfter},
                                                   {"prompt-ms", &faults.promptMs},
                                                   {"header-width", &options.headerWidth},
                                                   {"answer-twice-at", &faults.answerTwiceAt},
                                                   {"twice-at", &faults.twiceAt},
                                                   {"twice-gap-ms", &faults.twiceGapMs},
                                                   {"late-at", &faults.lateAt},
                                                   {"late-ms", &faults.lateMs},
                                                   {"chatter-ms", &options.chatterMs},
                                                   {"latency-ms", &options.latencyMs}};
    for (const auto& [name, target] : counts)
        if (has(name)) {
            const auto count = countOf(value(name));
            if (!count)
                return "a count is a whole number, 0 or more";
            *target = *count;
        }
    return {};
}

std::string applyExitAfter(Options& options, const Has& has, const Value& value) {
    if (has("exit-after")) {
        const auto count = countOf(value("exit-after"));
        if (!count)
            return "a count is a whole number, 0 or more";
        options.exitAfter = *count;
    }
    return {};
}

std::string applyRates(Options& options, const Has& has, const Value& value) {
    Faults& faults = options.faults;
    const std::pair<const char*, double*> rates[] = {
        {"drop-rate", &faults.dropRate},
        {"noise-rate", &faults.noiseRate},
        {"nul-rate", &faults.nulRate},
        {"stray-lf-rate", &faults.strayLfRate},
        {"pause-rate", &faults.pauseRate},
        {"extra-text-rate", &faults.extraTextRate},
        {"console-rate", &faults.consoleRate},
        {"short-rate", &faults.shortRate},
        {"slow-rate", &faults.slowRate},
        {"twice-rate", &faults.twiceRate},
        {"answer-twice-rate", &faults.answerTwiceRate}};
    for (const auto& [name, target] : rates)
        if (has(name)) {
            const auto rate = rateOf(value(name));
            if (!rate)
                return "a rate is a number from 0 to 1";
            *target = *rate;
        }
    return {};
}

void applyTexts(Options& options, const Has& has, const Value& value) {
    if (has("seed")) {
        const std::string seed = value("seed");
        options.seed = 0; // what a seed that is not a number gives
        std::from_chars(seed.data(), seed.data() + seed.size(), options.seed);
    }
    options.imagePath = has("image") ? value("image") : std::string();
    options.linkPath = has("link") ? value("link") : std::string();
    options.logPath = has("log") ? value("log") : std::string();
    if (has("prompt"))
        options.faults.prompt = unescape(value("prompt"));
}

std::string applySlowRange(Options& options, const Has& has, const Value& value) {
    Faults& faults = options.faults;
    if (!has("slow-ms"))
        return {};
    const std::string range = value("slow-ms");
    const auto dash = range.find('-');
    if (dash == std::string::npos || range.find('-', dash + 1) != std::string::npos)
        return "--slow-ms takes A-B, for example 100-1500";
    const auto low = countOf(range.substr(0, dash));
    const auto high = countOf(range.substr(dash + 1));
    if (!low || !high)
        return "a count is a whole number, 0 or more";
    if (*high < *low)
        return "--slow-ms A-B needs A no more than B";
    faults.slowMinMs = *low;
    faults.slowMaxMs = *high;
    return {};
}

std::string applyMemory(Options& options, const Has& has, const Value& value) {
    if (has("memory")) {
        const auto kind = parseMemoryKind(value("memory"));
        if (!kind) {
            std::string names;
            for (const std::string& name : memoryKindNames())
                names += (names.empty() ? "" : ", ") + name;
            return "--memory takes " + names;
        }
        if (has("image"))
            return "--memory and --image name two memories: give one";
        options.memoryKind = *kind;
    }
    if (has("volatile")) {
        options.volatileRange = parseAddressRange(value("volatile"));
        if (!options.volatileRange)
            return "--volatile takes START-END in hexadecimal, START below END, for example "
                   "1000-1400";
    }
    return {};
}

std::string applyFirstLine(Options& options, const Has& has, const Value& value) {
    if (!has("header-text"))
        return {};
    if (options.faults.blankHeader || options.headerNewest)
        return "--header-text is a first line of its own: give it without --blank-header and "
               "--header-newest";
    options.headerText = value("header-text");
    return headerFormatProblem(options.headerText);
}

std::string applyConsoleName(Options& options, const Has& has, const Value& value) {
    if (!has("console"))
        return {};
    const auto kind = consoleKindOf(value("console"));
    if (!kind) {
        std::string names;
        for (const std::string& name : consoleNames())
            names += (names.empty() ? "" : ", ") + name;
        return "--console takes " + names;
    }
    options.console = *kind;
    options.consoleName = value("console");
    return {};
}

// The flags that shape today's console's first line or its fixed length, which the other
// consoles do not print.
std::string todaysLayoutFlag(const Has& has) {
    for (const char* name :
         {"blank-header", "header-newest", "header-text", "header-width", "short-rate"})
        if (has(name))
            return name;
    return {};
}

std::string applyConsoleWays(Options& options, const Has& has, const Value& value) {
    if (has("byte-order")) {
        const std::string order = value("byte-order");
        if (order != "big" && order != "little")
            return "--byte-order takes big or little";
        if (options.console != ConsoleKind::UBoot)
            return "--byte-order is md.l's: give it with --console md.l (or md.b)";
        options.bigEndian = order == "big";
    }
    if (has("file")) {
        const std::string file = value("file");
        if (options.console != ConsoleKind::Shell)
            return "--file names what the shell's hexdump reads: give it with --console hexdump";
        if (file.empty() || file[0] == '-' || file.find_first_of(" \t|;&<>`$") != std::string::npos)
            return "--file takes a path without spaces or shell characters, not starting with -";
        options.shellFile = file;
    }
    return {};
}

std::string applyConsole(Options& options, const Has& has, const Value& value) {
    if (const std::string problem = applyConsoleName(options, has, value); !problem.empty())
        return problem;
    if (has("echo") && has("no-echo"))
        return "--echo and --no-echo contradict each other: give one";
    if (options.console != ConsoleKind::Today) {
        if (const std::string flag = todaysLayoutFlag(has); !flag.empty())
            return "--" + flag + " shapes the 400 console's replies; the " + options.consoleName +
                   " console prints no such line";
        // A real boot loader's console, and a shell's terminal, echo what is typed; a console
        // that never answers (a dead one, the wrong port) echoes nothing either.
        options.echo = !has("no-echo") && !has("silent");
        if (!has("prompt"))
            options.faults.prompt = usualPrompt(options.console);
    }
    return applyConsoleWays(options, has, value);
}

} // namespace

std::string applyFlags(Options& options, const Has& has, const Value& value) {
    applySwitches(options, has);
    if (has("line")) {
        const auto mode = parseLineMode(value("line"));
        if (!mode)
            return "--line takes instant, paced, usb or latency";
        options.mode = *mode;
    }
    using Apply = std::string (*)(Options&, const Has&, const Value&);
    // In this order, so that of several wrong flags the same one is named as before.
    for (const Apply apply : {applyCounts, applyRates, applyExitAfter}) {
        const std::string problem = apply(options, has, value);
        if (!problem.empty())
            return problem;
    }
    applyTexts(options, has, value);
    for (const Apply apply : {applySlowRange, applyMemory, applyFirstLine, applyConsole}) {
        const std::string problem = apply(options, has, value);
        if (!problem.empty())
            return problem;
    }
    return {};
}

Memory memoryFor(const Options& options, std::vector<std::uint8_t> image) {
    Memory memory =
        options.imagePath.empty() ? Memory(options.memoryKind) : Memory(std::move(image));
    if (options.volatileRange)
        memory.setVolatile(*options.volatileRange);
    return memory;
}

ReplyMaker::ReplyMaker(const Options& options, const Memory& memory)
    : m_memory(memory), m_headerWidth(options.headerWidth),
      m_blankHeader(options.faults.blankHeader), m_headerText(options.headerText),
      m_answerPrevious(options.answerPrevious), m_console(options.console),
      m_bigEndian(options.bigEndian), m_shellFile(options.shellFile) {}

std::string ReplyMaker::next(const Request& request) {
    ++m_reads;
    const std::uint32_t from = dataAddress(request);
    m_previous = request;
    return firstLineOf(formatReply(m_memory, request, m_headerWidth, from, m_reads), request);
}

std::string ReplyMaker::next(const Command& command) {
    if (m_console == ConsoleKind::Today)
        return next(Request{command.address, command.length});
    if (command.kind != Command::Kind::Read && command.kind != Command::Kind::Checksum)
        return commandReply({m_console, m_memory, 0, m_reads, m_bigEndian, m_shellFile}, command);
    ++m_reads;
    // A console whose stream lags one answer behind prints, for each read or checksum, the
    // whole answer to the one before it: every line of it names the address it shows, as the
    // console printed it then. The first answer is the same command's for the stretch below.
    Command answered = command;
    if (m_answerPrevious) {
        if (m_previousCommand)
            answered = *m_previousCommand;
        else
            answered.address -= std::min(answered.address, answered.length);
        m_previousCommand = command;
    }
    return commandReply({m_console, m_memory, answered.address, m_reads, m_bigEndian, m_shellFile},
                        answered);
}

std::uint32_t ReplyMaker::dataAddress(const Request& request) const {
    if (!m_answerPrevious)
        return request.address;
    return m_previous ? m_previous->address : request.address - request.length;
}

std::string ReplyMaker::firstLineOf(std::string reply, const Request& request) const {
    if (m_blankHeader)
        return withBlankHeader(std::move(reply));
    if (!m_headerText.empty())
        return withHeader(std::move(reply), formatHeader(m_headerText, request.address));
    return reply;
}

namespace {

// Lays out the pieces of one answer in time, each step starting when the one before it is done,
// as a writer that sleeps between its writes does.
class ScheduleBuilder {
public:
    ScheduleBuilder(LineMode mode, std::chrono::nanoseconds latency)
        : m_mode(mode), m_latency(latency) {}

    // The text at the line's speed from `now`, with a pause after `pauseAtChar` characters;
    // the rest of the text moves back by the pause.
    void carry(const std::string& text, Piece::Part part, int pauseAtChar = -1,
               std::chrono::nanoseconds pause = {}) {
        std::chrono::nanoseconds start = m_now;
        std::size_t sent = 0;
        bool paused = false;
        for (const Slice& slice : deliverySchedule(m_mode, text.size(), m_latency)) {
            std::size_t size = slice.size;
            while (size > 0) {
                std::size_t part_ = size;
                const bool pauseHere = !paused && pauseAtChar >= 0 &&
                                       sent <= std::size_t(pauseAtChar) &&
                                       sent + part_ > std::size_t(pauseAtChar);
                if (pauseHere)
                    part_ = std::size_t(pauseAtChar) - sent;
                m_now = std::max(m_now, start + slice.at);
                if (part_ > 0) {
                    write(text.substr(sent, part_), part, sent);
                    sent += part_;
                    size -= part_;
                }
                if (!paused && pauseAtChar >= 0 && sent == std::size_t(pauseAtChar)) {
                    paused = true;
                    m_now += pause;
                    start += pause;
                }
            }
        }
    }
    void wait(std::chrono::nanoseconds duration) { m_now += duration; }
    void write(std::string text, Piece::Part part, std::size_t from = 0) {
        m_schedule.pieces.push_back({m_now, std::move(text), part, from});
    }
    void markSecondAnswer() { m_schedule.secondAnswerAt = m_now; }
    AnswerSchedule done() {
        m_schedule.end = m_now;
        return std::move(m_schedule);
    }

private:
    LineMode m_mode;
    std::chrono::nanoseconds m_latency;
    std::chrono::nanoseconds m_now{0};
    AnswerSchedule m_schedule;
};

} // namespace

AnswerSchedule answerSchedule(const Answer& answer, LineMode mode,
                              std::chrono::nanoseconds latency) {
    using std::chrono::milliseconds;
    ScheduleBuilder line(mode, latency);
    if (answer.text.empty() && answer.prompt.empty())
        return line.done(); // nothing to say: not even the think takes time
    line.wait(milliseconds(answer.thinkMs));
    line.carry(answer.text, Piece::Part::Reply, answer.pauseAtChar, milliseconds(answer.pauseMs));
    const auto promptAfter = [&] {
        if (answer.prompt.empty())
            return;
        line.wait(milliseconds(answer.promptMs));
        line.write(answer.prompt, Piece::Part::Prompt);
    };
    if (answer.sentTwice) {
        line.wait(milliseconds(answer.againGapMs));
        line.carry(answer.text, Piece::Part::Again);
    }
    promptAfter();
    if (answer.secondAnswerMs >= 0) {
        line.wait(milliseconds(answer.secondAnswerMs));
        line.markSecondAnswer();
        line.carry(answer.text, Piece::Part::SecondAnswer);
        promptAfter();
    }
    if (!answer.afterText.empty()) {
        line.wait(milliseconds(answer.afterDelayMs));
        line.write(answer.afterText, Piece::Part::ConsoleLine);
    }
    return line.done();
}

std::string withNewestInHeader(std::string reply, std::uint32_t newest) {
    const std::string address = hex(newest, 8);
    return reply.replace(4, address.size(), address);
}

} // namespace box
