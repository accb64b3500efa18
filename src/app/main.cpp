#include "ErrorHandler.h"
#include "PortRun.h"
#include "Unit1.h"
#include "VersionText.h"

#include "StopSignals.h"
#include "WindowDisplay.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    // Without a display Qt would end the program with abort() and a hint to reinstall it.
    if (WindowDisplay::Missing()) {
        std::fputs("halvern: no display to open a window on; halvern-dump dumps from a terminal\n",
                   stderr);
        return 1;
    }
    // A file-size limit must end a dump with an error, not kill the program.
    StopSignals::KeepFileErrorsFromKilling();
    HalvernApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Halvern"));
    // The window then carries the class and id of the menu entry, so a task bar shows its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.Halvern"));
    // The window's collaborators that reach the machine's serial ports are made here only.
    TForm1 form(GetVersionText(), PortDumpRunner(), PortsToOffer());
    Form1 = &form;
    form.show();
    return app.exec();
}
