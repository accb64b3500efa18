#pragma once

#include <memory>
#include <QByteArrayView>
#include <QString>

namespace MemoryMap {

// Names the bytes at a candidate structure, as file(1) would.
class StructureNamer {
public:
    virtual ~StructureNamer() = default;
    // Why nothing can be named (the database did not load); empty when names come.
    virtual QString problem() const = 0;
    // A one-line description of the bytes, "data" when nothing is recognised.
    virtual QString describe(QByteArrayView bytes) = 0;
};

// libmagic with its database: `databaseFile`, else the file in HALVERN_MAGIC_FILE, else
// libmagic's own default.
class MagicNamer : public StructureNamer {
public:
    explicit MagicNamer(const QString& databaseFile = {});
    ~MagicNamer() override;
    MagicNamer(const MagicNamer&) = delete;
    MagicNamer& operator=(const MagicNamer&) = delete;

    QString problem() const override { return m_problem; }
    QString describe(QByteArrayView bytes) override;

private:
    struct Cookie;
    std::unique_ptr<Cookie> m_cookie;
    QString m_problem;
};

// A description made fit for one line of output: the first part only, controls replaced,
// at most 200 characters.
QString OneLine(const QString& description);

} // namespace MemoryMap
