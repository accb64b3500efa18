#include "BoxProcess.h"

#include "BoxCore.h"
#include "BoxFlags.h"

#include <fstream>
#include <iterator>
#include <QDir>
#include <QFile>
#include <QUuid>
#include <stdexcept>

QString BoxProcess::programPath() {
    return QStringLiteral(HALVERN_BOX_PATH);
}

BoxProcess::BoxProcess(const QStringList& arguments) : BoxProcess(arguments, programPath()) {}

BoxProcess::BoxProcess(const QStringList& arguments, const QString& program) {
    m_logPath = QDir::temp().filePath(
        QStringLiteral("halvern-box-%1.log").arg(QUuid::createUuid().toString(QUuid::Id128)));
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, QStringList{"--log", m_logPath} + arguments);
    if (!m_process.waitForStarted(5000)) {
        m_error = m_process.errorString();
        return;
    }
    while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
    }
    const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    if (line.isEmpty())
        m_error = QStringLiteral("halvern-box printed no device");
    m_device = line;
}

BoxProcess::~BoxProcess() {
    stop();
    QFile::remove(m_logPath);
}

void BoxProcess::stop() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

namespace {

// The log's field back to the line it shows (\xNN for a byte that is not printable).
QByteArray lineOfField(const QByteArray& field) {
    QByteArray line;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] == 'x') {
            line.append(char(field.mid(i + 2, 2).toUInt(nullptr, 16)));
            i += 3;
        } else {
            line.append(field[i]);
        }
    }
    return line;
}

} // namespace

QList<BoxProcess::LoggedRequest> BoxProcess::requests() const {
    QList<LoggedRequest> result;
    QFile log(m_logPath);
    if (!log.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() < 4)
            continue;
        LoggedRequest request;
        request.address = fields[1].toUInt(nullptr, 16);
        request.length = fields[2].toUInt(nullptr, 16);
        request.answer = QString::fromLatin1(fields[3]);
        if (fields.size() >= 8) {
            request.command = QString::fromLatin1(fields[6]);
            request.line = lineOfField(fields[7]);
        }
        result.append(request);
    }
    return result;
}

QByteArray BoxProcess::pattern(quint32 start, quint32 end) {
    QByteArray bytes;
    bytes.reserve(end - start);
    for (quint32 a = start; a < end; ++a)
        bytes.append(char(box::Memory::pattern(a)));
    return bytes;
}

box::Memory BoxProcess::memoryOf(const QStringList& flags) {
    const BoxFlags parsed = ParseBoxFlags(flags);
    if (parsed.help || !parsed.problem.empty())
        throw std::invalid_argument("halvern-box flags " + flags.join(' ').toStdString() + ": " +
                                    parsed.problem);
    std::vector<std::uint8_t> image;
    if (!parsed.options.imagePath.empty()) {
        std::ifstream in(parsed.options.imagePath, std::ios::binary);
        if (!in)
            throw std::invalid_argument("cannot read " + parsed.options.imagePath);
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return box::memoryFor(parsed.options, std::move(image));
}

QByteArray BoxProcess::bytesOf(const box::Memory& memory, quint32 start, quint32 end) {
    QByteArray bytes;
    bytes.reserve(end - start);
    for (quint32 a = start; a < end; ++a)
        bytes.append(char(memory.at(a)));
    return bytes;
}
