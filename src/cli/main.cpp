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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvern-dump"));
    // Port numbers name the same devices for the whole run.
    PortTable::refresh();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // The arguments as the program got them: a file name is used as these bytes.
    std::vector<std::string> raw(argv + 1, argv + argc);
    if (raw.size() != std::size_t(arguments.size()))
        raw.clear();
    return DumpCommandLine::Run(arguments, raw, stdout, stderr, Terminal::IsTerminal(stderr),
                                stopRequested, &StopSignals::exitCode);
}
