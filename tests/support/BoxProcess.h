#pragma once

#include "BoxCore.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// halvern-box started for one test: its terminal device, its memory, and the requests it logged.
class BoxProcess {
public:
    explicit BoxProcess(const QStringList& arguments = {});
    // Another build of the box (the one from before a change, to compare with).
    BoxProcess(const QStringList& arguments, const QString& program);
    ~BoxProcess();

    bool isRunning() const { return !m_device.isEmpty(); }
    QString error() const { return m_error; }
    QString device() const { return m_device; }
    // Stops the box and waits until it is gone.
    void stop();

    struct LoggedRequest {
        quint32 address = 0;
        quint32 length = 0;
        QString answer;
        QString command; // what the console took the line for: read, checksum, text, empty
        QByteArray line; // the line as the console read it
    };
    QList<LoggedRequest> requests() const;

    // The box's default memory.
    static QByteArray pattern(quint32 start, quint32 end);
    // The memory of a box started with these flags (--memory, --image, --volatile), as it
    // stands before any read changes its volatile region. Throws std::invalid_argument naming
    // the flag that is wrong.
    static box::Memory memoryOf(const QStringList& flags);
    static QByteArray bytesOf(const box::Memory& memory, quint32 start, quint32 end);
    static QString programPath();
    QString logPath() const { return m_logPath; }

private:
    QProcess m_process;
    QString m_device;
    QString m_logPath;
    QString m_error;
};
