// halvern-box: a simulated set-top box on a pseudo-terminal.
//
// It prints the path of the terminal device the tool should open as the first line of its
// output and answers memory reads there until SIGTERM or SIGINT.

#include "BoxCore.h"
#include "BoxFlags.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <poll.h>
#include <QStringList>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

using Options = box::Options;

const char* const HelpText = R"(usage: halvern-box [options]
Serves memory reads ("400 <address> <length>", or another console's) on a new
pseudo-terminal whose path it prints. Every fault below plays on every console's
answers, but for --blank-header, --header-newest, --header-text, --header-width and
--short-rate, which shape the 400 console's first line and length only.

  --console NAME       the console the box offers (default 400):
                       400      "400 <address> <length>", replies of a fixed length
                       md.b     U-Boot: md.b, md.l, md, crc32 <a> <n>, version, help, ?;
                       md.l     an empty line runs md (or crc32) again, md showing
                                the next stretch; prompt "=> "
                       dm       CFE: dm [-b] <a> [<n>], version, help; each command
                                ends with "*** command status = N"; prompt "CFE> "
                       dump     RedBoot: dump -b <a> -l <n>, cksum -b <a> -l <n>,
                                version, help; prompt "RedBoot> "
                       hexdump  a Linux shell: hexdump -v -C -s <a> -n <n> FILE,
                                dd if=FILE bs= skip= count= 2>/dev/null | cksum (or
                                | md5sum), help; prompt "# "
                       Any other command, one that writes, erases or boots above
                       all, gets the console's own unknown-command error and runs
                       nothing. These consoles echo what they read (CR or LF as CR
                       LF) and print their prompt after every answer.
  --byte-order ORDER   md.l's values: little (default) or big
  --file PATH          the file the shell's hexdump and dd read (default
                       /dev/mtdblock0)
  --no-echo            a console other than 400 that does not echo

  --line MODE          instant | paced | usb | latency (default instant)
  --latency-ms MS      the USB adapter's latency timer in usb mode (default 16)
  --think MS           think before the first character of each reply (default 1;
                       --delay MS is the same)
  --think-jitter MS    think up to MS longer, a random amount each time
  --image FILE         memory from FILE (0xFF past its end); default: a fixed pattern
  --link PATH          also make PATH a symbolic link to the terminal device
  --log FILE           record every request, the answer and its timing, the kind
                       of command the console took it for and the line itself
  --exit-after N       stop after N requests
  --seed N             seed of the faults' chances (default 1)
Faults:
  --silent             never answer (a console other than 400: nor echo)
  --skip-first N       leave the first N requests unanswered
  --drop-rate P        lose each character with chance P
  --noise-rate P       add a random character after each one with chance P
  --nul-rate P         add a NUL after each character with chance P
  --stray-lf-rate P    turn one character of a reply into a LF, with chance P a reply
  --pause-after K      pause after K characters of a reply ...
  --pause-ms M         ... for M milliseconds (default 100) ...
  --pause-rate P       ... in a reply with chance P (default 1)
  --extra-text-rate P  add text right after a reply, with chance P
  --console-rate P     print a console line of its own after a reply, with chance P
  --flood-after N      after N replies, send output that never pauses
  --short-rate P       leave one byte out of a reply but pad it to full length, chance P
  --hangup-after N     close the terminal and exit after N replies
Console ways (requests are always queued and answered one at a time, in order):
  --slow-rate P        start a reply late, with chance P ...
  --slow-ms A-B        ... by A to B milliseconds (default 100-1500)
  --twice-rate P       send a reply twice in a row, with chance P
  --answer-twice-rate P  answer a request twice, thinking again between, chance P
  --prompt TEXT        print TEXT after each whole reply (\r and \n allowed) ...
  --prompt-ms MS       ... MS milliseconds after it (default 0)
  --answer-twice-at N  answer the N-th request (from 1) twice
  --late-at N          start the reply to the N-th request late ...
  --late-ms MS         ... by MS milliseconds (default 1400)
  --blank-header       a first line that does not show the address
  --header-newest      a first line that shows the newest request received, not the one
                       being answered
  --chatter-ms MS      print a log line whenever the console has been idle for MS
  --deaf-while-sending what arrives while a reply goes out is lost
  --header-width N     pad the first line to N characters (default 88): a box whose
                       replies have another length
  --echo               send back every character it receives, as some consoles do
                       (the consoles other than 400 echo unless --no-echo is given)
  --twice-at N         send the reply to the N-th request (from 1) twice
  --twice-gap-ms MS    the copy of a reply sent twice (--twice-rate, --twice-at), or the
                       second answer (--answer-twice-rate, --answer-twice-at), comes MS
                       after the reply; the console takes no request meanwhile
  --answer-previous    every reply carries the bytes of the block asked before it (the
                       first one: the block below it) under a first line naming the block
                       asked: a console whose stream lags one reply behind (on the other
                       consoles: the whole answer to the read or checksum before)
  --header-text FMT    a first line of the console's own, printf-like with the address:
                       %X, %x or %u with a 0 flag and width, %% (for example '0x%08X')
Memory:
  --memory KIND        pattern (default): every block unlike the others; nearly alike
                       neighbours, as real memory often holds:
                       counter          the block's number in its first 4 bytes
                       index-records    records alike but for a 16-bit index
                       erased-sequence  0xFF but for a sequence byte
                       near3, near8     3 (8) bytes spread over the block count up
                       flash-layout     16 blocks of data, 48 erased blocks with a
                                        numbered header, 72 erased blocks, then data
  --volatile A-B       memory from A to B (hexadecimal, B not included) changes on every
                       read, as a DMA buffer does: each of its bytes is XORed with one value
                       from 1 to 255 that changes from read to read
)";

[[noreturn]] void usage(const std::string& problem) {
    std::fprintf(stderr, "halvern-box: %s\n", problem.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const BoxFlags flags = ParseBoxFlags(arguments);
    if (flags.help) {
        std::fputs(HelpText, stdout);
        std::exit(0);
    }
    if (!flags.problem.empty())
        usage(flags.problem);
    return flags.options;
}

long long micros(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

class Terminal {
public:
    bool open() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
            return false;
        m_path = ptsname(m_master);
        // Our own slave handle keeps the master from seeing EIO whenever the tool closes it.
        m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY);
        if (m_slave < 0)
            return false;
        termios raw{};
        tcgetattr(m_slave, &raw);
        cfmakeraw(&raw);
        cfsetspeed(&raw, B115200);
        tcsetattr(m_slave, TCSANOW, &raw);
        return true;
    }
    void close() {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = m_master = -1;
    }
    const std::string& path() const { return m_path; }
    int master() const { return m_master; }

    // Writes all of it unless a stop is requested.
    bool write(const char* data, std::size_t size) {
        while (size > 0 && !stopRequested) {
            const ssize_t n = ::write(m_master, data, size);
            if (n > 0) {
                data += n;
                size -= std::size_t(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return false;
            } else {
                pollfd fd{m_master, POLLOUT, 0};
                poll(&fd, 1, 50);
            }
        }
        return size == 0;
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

void sleepUntil(Clock::time_point when) {
    while (!stopRequested && Clock::now() < when)
        std::this_thread::sleep_until(std::min(when, Clock::now() + std::chrono::milliseconds(50)));
}

struct Delivery {
    Clock::time_point first{}, last{};
};

// Makes a reply's first line as it goes out, for a console whose first line changes.
using HeaderOf = std::function<std::string(std::string)>;

// Writes an answer's pieces at their times, from now; returns when the delivery is over.
Delivery deliver(Terminal& terminal, const Options& options, const box::Answer& answer,
                 const HeaderOf& headerOf) {
    const box::AnswerSchedule schedule =
        box::answerSchedule(answer, options.mode, std::chrono::milliseconds(options.latencyMs));
    const auto start = Clock::now();
    Delivery times;
    std::string secondAnswer = answer.text;
    for (const box::Piece& piece : schedule.pieces) {
        if (stopRequested)
            break;
        const bool second = piece.part == box::Piece::Part::SecondAnswer;
        if (second && piece.from == 0 && headerOf) {
            sleepUntil(start + *schedule.secondAnswerAt);
            secondAnswer = headerOf(answer.text);
        }
        sleepUntil(start + piece.at);
        if (second)
            terminal.write(secondAnswer.data() + piece.from, piece.text.size());
        else
            terminal.write(piece.text.data(), piece.text.size());
        if (piece.part == box::Piece::Part::Reply) {
            if (times.first == Clock::time_point{})
                times.first = Clock::now();
            times.last = Clock::now();
        }
    }
    sleepUntil(start + schedule.end);
    return times;
}

void flood(Terminal& terminal, box::FaultInjector& faults) {
    // Line rate, forever: the tool never sees a pause.
    auto next = Clock::now();
    while (!stopRequested) {
        const std::string chunk = faults.floodChunk(box::FloodChunk);
        terminal.write(chunk.data(), chunk.size());
        next += box::CharacterTime * chunk.size();
        sleepUntil(next);
        char sink[4096]; // requests are read and ignored, so the tool can always send
        while (::read(terminal.master(), sink, sizeof sink) > 0) {
        }
    }
}

std::vector<std::uint8_t> readImage(const std::string& path) {
    if (path.empty())
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "halvern-box: cannot read %s: %s\n", path.c_str(),
                     std::strerror(errno));
        std::exit(1);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void onStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

// The console on its terminal: it reads request lines, queues them, and answers them one at a
// time, as the simulation on a virtual clock (tests/support/SimulatedBox) plays it step by step.
class Box {
public:
    Box(const Options& options, const box::Memory& memory)
        : m_options(options), m_memory(memory), m_replies(options, memory),
          m_faults(options.faults, options.seed),
          m_input(options.console, options.echo, options.shellFile) {}
    ~Box();
    // The terminal, its link and the log; false after saying what failed.
    bool open();
    void serve();

private:
    bool openLog();
    bool takeInput(int waitMs);
    std::string showNewest(std::string reply);
    void idle();
    void answerNext();
    void logAnswer(const box::Command& command, Clock::time_point received,
                   const box::Answer& answer, const Delivery& times);

    const Options& m_options;
    const box::Memory& m_memory;
    box::ReplyMaker m_replies;
    box::FaultInjector m_faults;
    Terminal m_terminal;
    std::FILE* m_log = nullptr;
    box::ConsoleInput m_input;
    long m_requests = 0;
    // Command lines read but not answered yet: the console reads its input while it works, so
    // it knows requests that it has not come to.
    std::deque<std::pair<box::Command, Clock::time_point>> m_pending;
    std::uint32_t m_newest = 0;
    Clock::time_point m_lastActive = Clock::now();
};

Box::~Box() {
    m_terminal.close();
    if (!m_options.linkPath.empty())
        ::unlink(m_options.linkPath.c_str());
    if (m_log)
        std::fclose(m_log);
}

bool Box::open() {
    if (!m_terminal.open()) {
        std::fprintf(stderr, "halvern-box: cannot create a pseudo-terminal: %s\n",
                     std::strerror(errno));
        return false;
    }
    if (!m_options.linkPath.empty()) {
        ::unlink(m_options.linkPath.c_str());
        if (::symlink(m_terminal.path().c_str(), m_options.linkPath.c_str()) != 0) {
            std::fprintf(stderr, "halvern-box: cannot link %s: %s\n", m_options.linkPath.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return openLog();
}

bool Box::openLog() {
    if (m_options.logPath.empty())
        return true;
    if (!(m_log = std::fopen(m_options.logPath.c_str(), "w"))) {
        std::fprintf(stderr, "halvern-box: cannot write %s: %s\n", m_options.logPath.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::fprintf(m_log,
                 "#received_us\taddress\tlength\tanswer\tfirst_us\tlast_us\tcommand\tline\n");
    return true;
}

bool Box::takeInput(int waitMs) {
    pollfd fd{m_terminal.master(), POLLIN, 0};
    if (poll(&fd, 1, waitMs) <= 0)
        return false;
    char buffer[box::InputChunk];
    const ssize_t n = ::read(m_terminal.master(), buffer, sizeof buffer);
    if (n <= 0)
        return false;
    const auto received = Clock::now();
    box::ConsoleInput::Taken taken = m_input.feed(buffer, std::size_t(n));
    if (!taken.echo.empty())
        m_terminal.write(taken.echo.data(), taken.echo.size());
    for (box::Command& command : taken.commands) {
        if (command.kind == box::Command::Kind::Read)
            m_newest = command.address;
        m_pending.emplace_back(std::move(command), received);
    }
    return true;
}

// A first line that shows the newest request received, as it goes out.
std::string Box::showNewest(std::string reply) {
    while (takeInput(0)) {
    }
    return box::withNewestInHeader(std::move(reply), m_newest);
}

void Box::serve() {
    std::printf("%s\n", m_terminal.path().c_str());
    std::fflush(stdout);
    while (!stopRequested) {
        if (m_faults.shouldHangUp() || m_faults.shouldFlood()) {
            // Time for the tool to take the last good reply before the line goes bad.
            sleepUntil(Clock::now() + box::BeforeTheLineGoesBad);
            if (m_faults.shouldFlood())
                flood(m_terminal, m_faults);
            return;
        }
        if (m_pending.empty()) {
            idle();
            continue;
        }
        answerNext();
        if (m_options.exitAfter >= 0 && m_requests >= m_options.exitAfter)
            return;
    }
}

// Waits a moment for input; a console that chatters prints its line when it has been idle.
void Box::idle() {
    if (!takeInput(int(box::InputPoll.count())) && m_options.chatterMs > 0 &&
        Clock::now() - m_lastActive >= std::chrono::milliseconds(m_options.chatterMs)) {
        m_terminal.write(box::ChatterLine.data(), box::ChatterLine.size());
        m_lastActive = Clock::now();
    }
}

void Box::answerNext() {
    const auto [command, received] = m_pending.front();
    m_pending.pop_front();
    box::Answer answer = command.kind == box::Command::Kind::Empty
                             ? m_faults.promptOnly()
                             : m_faults.answer(m_replies.next(command));
    HeaderOf headerOf;
    if (m_options.headerNewest) {
        headerOf = [this](std::string reply) { return showNewest(std::move(reply)); };
        if (!answer.text.empty())
            answer.text = showNewest(answer.text);
    }
    const Delivery times = deliver(m_terminal, m_options, answer, headerOf);
    m_lastActive = Clock::now();
    if (m_options.deafWhileSending) {
        // What came in while the reply went out was never heard.
        char sink[4096];
        while (::read(m_terminal.master(), sink, sizeof sink) > 0) {
        }
        m_pending.clear();
    }
    logAnswer(command, received, answer, times);
    ++m_requests;
}

void Box::logAnswer(const box::Command& command, Clock::time_point received,
                    const box::Answer& answer, const Delivery& times) {
    if (!m_log)
        return;
    std::fprintf(m_log, "%lld\t%X\t%X\t%s\t%lld\t%lld\t%s\t%s\n", micros(received), command.address,
                 command.length, answer.kind.c_str(), answer.text.empty() ? 0 : micros(times.first),
                 answer.text.empty() ? 0 : micros(times.last), box::commandKindName(command.kind),
                 box::logField(command.line).c_str());
    std::fflush(m_log);
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    const box::Memory memory = box::memoryFor(options, readImage(options.imagePath));
    onStopSignals();
    Box console(options, memory);
    if (!console.open())
        return 1;
    console.serve();
    return 0;
}
