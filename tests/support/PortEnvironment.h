#pragma once

#include "PortTable.h"

#include <QString>
#include <QtGlobal>

// Tests name their pseudo-terminals to the program through HALVERN_COM<n>.
// Each change takes the port table anew, as the window does when it starts.
inline void clearPortVariables() {
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n)
        qunsetenv(QStringLiteral("HALVERN_COM%1").arg(n).toLatin1().constData());
    PortTable::refresh();
}

inline void namePort(int n, const QString& device) {
    qputenv(QStringLiteral("HALVERN_COM%1").arg(n).toLatin1().constData(), device.toLocal8Bit());
    PortTable::refresh();
}
