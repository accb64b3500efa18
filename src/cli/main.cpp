#include "CommandLine.h"
#include "DumpCommandLine.h"
#include "PortTable.h"
#include "StopSignals.h"

#include "Terminal.h"

#include <QCoreApplication>

namespace {
// Ctrl-C ends the run as CANCEL does: at the next block, with the port and files closed.
std::atomic<bool> stopRequested{false};
} // namespace

int main(int argc, char* argv[]) {
    // First of all, so that a Ctrl-C before the run starts still stops it.
    StopSignals::install(stopRequested);
    const Terminal::Utf8Output utf8Console; // "…" and the names of files as they are
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvern-dump"));
    // Port numbers name the same devices for the whole run.
    PortTable::refresh();
    // The arguments as the system holds them: a file name is used as these bytes (on Windows
    // the UTF-8 of the wide command line, which every name fits in).
    const std::vector<std::string> raw = CommandLine::Arguments(argc, argv);
    QStringList arguments;
    for (const std::string& argument : raw)
        arguments << (CommandLine::ArgumentsAreUtf8() ? QString::fromStdString(argument)
                                                      : QString::fromLocal8Bit(argument));
    return DumpCommandLine::RunHalvernDump(arguments, raw, stdout, stderr,
                                           Terminal::IsTerminal(stderr), stopRequested,
                                           &StopSignals::exitCode);
}
