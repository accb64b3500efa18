#include "ProbeCommand.h"

#include "PortRun.h"
#include "Print.h"

#include <functional>

namespace DumpCommandLine {
namespace {

// What a probe over the port found, with the port closed again; or why there is nothing to
// show (the port did not open, or the link failed).
template <typename Result>
std::variant<Result, QString> overThePort(TAfComPort& com, const Arguments& args,
                                          const std::function<Result(Line&, Clock&)>& probe) {
    // The port as a dump opens it (NULs dropped, the fine timer): the probe judges what a dump
    // would see.
    PortForRun opened(com, args.port, args.device);
    if (!opened.opened().ok)
        return opened.opened().reason;
    SteadyClock clock;
    try {
        return probe(opened.link(), clock);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
}

QString consoleNamed(const console::ConsoleGuess& guess) {
    return QStringLiteral("%1 (\"%2\"%3)")
        .arg(guess.console, Probe::Escaped(guess.evidence.toLatin1()),
             guess.byPromptOnly ? QStringLiteral(", told by its prompt only") : QString());
}

// The dialect that dumps the console told: md.l where the user gave U-Boot's byte order.
QString dialectToDump(const Arguments& args, const console::ConsoleGuess& guess) {
    if (guess.dialect == QLatin1String("md.b") && args.byteOrder != console::ByteOrder::Unknown)
        return QStringLiteral("md.l");
    return guess.dialect;
}

// One block asked in `dialect` (none: the 400 console's) as its dump would ask it, shown on `out`;
// the exit code.
int askOneBlock(const Arguments& args, TAfComPort& com,
                const std::optional<console::Dialect>& dialect, std::FILE* out, std::FILE* err,
                std::atomic<bool>& stop) {
    Probe::AskOptions options;
    options.dialect = dialect;
    // Another console answers the 400 read with an error in its own words: named, not asked
    // again.
    options.stopAtAnotherConsole = !dialect;
    const auto asked = overThePort<Probe::Finding>(com, args, [&](Line& link, Clock& clock) {
        return Probe::AskForOneBlock(link, clock, stop, args.start, options);
    });
    if (const QString* failure = std::get_if<QString>(&asked)) {
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(*failure));
        return ExitFailure;
    }
    const Probe::Finding& finding = std::get<Probe::Finding>(asked);
    Print(out, finding.report);
    if (finding.stopped)
        return ExitInterrupted;
    return finding.accepted ? ExitSuccess : ExitFailure;
}

// The probe of a console told to be another than the 400: its command line, and one block
// asked as that dump asks it. The exit code.
int askTheToldConsole(const Arguments& args, TAfComPort& com, const console::ConsoleGuess& guess,
                      std::FILE* out, std::FILE* err, std::atomic<bool>& stop) {
    QString error;
    const std::optional<Arguments> told =
        ForTheToldConsole(args, dialectToDump(args, guess), error);
    Print(out, QStringLiteral("The console is %1.\n").arg(consoleNamed(guess)));
    if (!told) {
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(error));
        return ExitUsage;
    }
    Print(out, QStringLiteral("A dump of it:\n  %1\n").arg(CommandLineFor(*told, told->console)));
    // md.l prints four 32-bit values where md.b prints 16 bytes, in fewer characters.
    if (told->console == QLatin1String("md.b"))
        Print(out,
              QStringLiteral("(--console md.l carries about 18 % more bytes a second; its byte "
                             "order is learnt from the ASCII column, or given with "
                             "--byte-order big|little.)\n"));
    return askOneBlock(*told, com, told->dialect, out, err, stop);
}

// The end of a probe whose 400 read was the last word: the 400 console, or none known.
int reportTodays(const Arguments& args, const Probe::Told& told, std::FILE* out) {
    const Probe::Finding& finding = told.todays;
    if (finding.accepted) {
        Print(out, QStringLiteral("The console is the 400 console. A dump of it:\n  %1\n")
                       .arg(CommandLineFor(args, QStringLiteral("400"))));
        return ExitSuccess;
    }
    if (finding.todaysReplies)
        Print(out, QStringLiteral("The console answers as the 400 console does, but a dump would "
                                  "not keep its replies (see above).\n"));
    else
        Print(out,
              QStringLiteral("No console Halvern knows answered. If the box has a command that "
                             "shows memory, describe it with --read-command 'TEMPLATE' "
                             "--layout NAME (see --help).\n"));
    return ExitFailure;
}

} // namespace

std::optional<Arguments> ForTheToldConsole(const Arguments& args, const QString& dialect,
                                           QString& error) {
    Arguments told = args;
    told.console = dialect;
    if (dialect != QLatin1String("hexdump"))
        told.file.clear();
    if (dialect != QLatin1String("md.l"))
        told.byteOrder = console::ByteOrder::Unknown;
    const console::DialectResult made = DialectFor(dialect, told);
    if (!made.dialect) {
        error = made.error;
        return std::nullopt;
    }
    told.dialect = dialect == QLatin1String("400") ? std::nullopt : made.dialect;
    return told;
}

int RunProbe(const Arguments& args, TAfComPort& com, std::FILE* out, std::FILE* err,
             std::atomic<bool>& stop) {
    // A console the arguments name: one block asked in its dialect, as its dump would.
    if (args.console != QLatin1String("auto"))
        return askOneBlock(args, com, args.dialect, out, err, stop);
    const auto probed = overThePort<Probe::Told>(com, args, [&](Line& link, Clock& clock) {
        return Probe::TellConsole(link, clock, stop, args.start);
    });
    if (const QString* failure = std::get_if<QString>(&probed)) {
        Print(err, QStringLiteral("halvern-dump: %1\n").arg(*failure));
        return ExitFailure;
    }
    const Probe::Told& told = std::get<Probe::Told>(probed);
    Print(out, told.todays.report);
    if (told.todays.stopped)
        return ExitInterrupted;
    if (told.told)
        return askTheToldConsole(args, com, *told.told, out, err, stop);
    return reportTodays(args, told, out);
}

AutoConsole TellForDump(const Arguments& args, TAfComPort& com, std::atomic<bool>& stop) {
    const auto probed = overThePort<Probe::Told>(com, args, [&](Line& link, Clock& clock) {
        return Probe::TellConsole(link, clock, stop, args.start);
    });
    AutoConsole result;
    if (const QString* failure = std::get_if<QString>(&probed)) {
        result.failure = *failure;
        return result;
    }
    const Probe::Told& told = std::get<Probe::Told>(probed);
    result.stopped = told.todays.stopped;
    if (told.told) {
        result.dialect = dialectToDump(args, *told.told);
        result.said = QStringLiteral("the console is %1; it is dumped with --console %2")
                          .arg(consoleNamed(*told.told), result.dialect);
    } else if (told.todays.accepted || told.todays.todaysReplies) {
        result.dialect = QStringLiteral("400");
        result.said = QStringLiteral("the console is the 400 console; it is dumped with "
                                     "--console 400");
    } else {
        result.failure = QStringLiteral("--console auto: no console Halvern knows answered the "
                                        "400 read, version, help or ?; halvern-dump --probe "
                                        "shows what came back");
    }
    return result;
}

} // namespace DumpCommandLine
