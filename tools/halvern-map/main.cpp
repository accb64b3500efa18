#include "MapCommand.h"
#include "Terminal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <QGuiApplication>
#include <QIODevice>
#include <string_view>

namespace {
// A stream of the C library as a device for QTextStream: what the stream writes goes out through
// Terminal::Write, as the other programs' text does, so that a Windows console shows "…" and file
// names as themselves whatever its code page. Unbuffered: QTextStream keeps the text until it is
// flushed, and then it is out.
class TerminalDevice : public QIODevice {
public:
    explicit TerminalDevice(std::FILE* stream) : m_stream(stream) {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        Terminal::Write(m_stream, std::string_view(data, std::size_t(size)));
        return std::ferror(m_stream) ? -1 : size;
    }

private:
    std::FILE* m_stream;
};

// Only the picture needs fonts, so only then does the program start Qt's graphics.
bool DrawsPicture(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--png") == 0 || std::strncmp(argv[i], "--png=", 6) == 0)
            return true;
    return false;
}

// Qt's graphics warn on start when the session has no runtime folder (a root shell, a
// service); the offscreen picture does not use it, and the warning would be a second line
// beside the one an error gets.
QtMessageHandler usualHandler = nullptr;
void QuietStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("QStandardPaths:")))
        return;
    if (usualHandler)
        usualHandler(type, context, message);
    else
        Terminal::Write(stderr,
                        (qFormatLogMessage(type, context, message) + '\n').toUtf8().toStdString());
}
} // namespace

int main(int argc, char* argv[]) {
    std::unique_ptr<QCoreApplication> app;
    if (DrawsPicture(argc, argv)) {
        // Drawn off screen: no display is needed, nor used when there is one. On Windows the
        // usual platform needs no display and has the system's fonts (offscreen there knows
        // only Qt's own fonts folder, which a deployment does not have).
#ifndef Q_OS_WIN
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        usualHandler = qInstallMessageHandler(QuietStart);
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("halvern-map"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    TerminalDevice standardOutput(stdout), standardError(stderr);
    QTextStream out(&standardOutput), err(&standardError);
    return MemoryMap::RunMapCommand(arguments, out, err);
}
