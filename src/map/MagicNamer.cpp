#include "StructureNamer.h"

#include <magic.h>
#include <QtGlobal>

namespace MemoryMap {

struct MagicNamer::Cookie {
    magic_t handle = nullptr;
    ~Cookie() {
        if (handle)
            magic_close(handle);
    }
};

namespace {
// Only the format tests: a candidate is binary by construction, so the text, encoding and
// document guessers only cost time; compressed data is named, not looked into.
constexpr int Flags = MAGIC_NONE | MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TEXT |
                      MAGIC_NO_CHECK_ENCODING | MAGIC_NO_CHECK_CDF | MAGIC_NO_CHECK_TOKENS |
                      MAGIC_NO_CHECK_JSON | MAGIC_NO_CHECK_CSV;
} // namespace

MagicNamer::MagicNamer(const QString& databaseFile) : m_cookie(std::make_unique<Cookie>()) {
    QString file = databaseFile;
    if (file.isEmpty())
        file = qEnvironmentVariable("HALVERN_MAGIC_FILE");
    m_cookie->handle = magic_open(Flags);
    if (!m_cookie->handle) {
        m_problem = QStringLiteral("libmagic could not start");
        return;
    }
    const QByteArray path = file.toLocal8Bit();
    if (magic_load(m_cookie->handle, file.isEmpty() ? nullptr : path.constData()) != 0) {
        const char* error = magic_error(m_cookie->handle);
        m_problem = error ? QString::fromLocal8Bit(error)
                          : QStringLiteral("libmagic could not load its database");
        magic_close(m_cookie->handle);
        m_cookie->handle = nullptr;
    }
}

MagicNamer::~MagicNamer() = default;

QString MagicNamer::describe(QByteArrayView bytes) {
    if (!m_cookie->handle)
        return QStringLiteral("data");
    const char* text = magic_buffer(m_cookie->handle, bytes.data(), size_t(bytes.size()));
    return text ? OneLine(QString::fromUtf8(text)) : QStringLiteral("data");
}

} // namespace MemoryMap
