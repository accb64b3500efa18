#include "DumpCommandLine.h"

#include <csignal>
#include <QCoreApplication>
#include <unistd.h>

namespace {
// Ctrl-C ends the run as CANCEL does: at the next block, with the port and files closed.
void onInterrupt(int) {
    CancelRequested = true;
}
} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("halvern-dump"));
    std::signal(SIGXFSZ, SIG_IGN); // a file-size limit is an error to report, not a kill
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return DumpCommandLine::Run(arguments, stdout, stderr, isatty(STDERR_FILENO));
}
