// Builds without libmagic (the Windows kits have none): the regions are mapped, structures are
// not named.
#include "StructureNamer.h"

namespace MemoryMap {

struct MagicNamer::Cookie {};

MagicNamer::MagicNamer(const QString&) : m_problem(QStringLiteral("this build has no libmagic")) {}

MagicNamer::~MagicNamer() = default;

QString MagicNamer::describe(QByteArrayView) {
    return QStringLiteral("data");
}

} // namespace MemoryMap
