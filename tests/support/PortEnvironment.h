#pragma once

#include "PortTable.h"

#include <QString>
#include <QtGlobal>

// Tests name their pseudo-terminals to the program through HALVERN_COM<n>.
inline void clearPortVariables() {
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n)
        qunsetenv(QStringLiteral("HALVERN_COM%1").arg(n).toLatin1().constData());
}

inline void namePort(int n, const QString& device) {
    qputenv(QStringLiteral("HALVERN_COM%1").arg(n).toLatin1().constData(), device.toLocal8Bit());
}
