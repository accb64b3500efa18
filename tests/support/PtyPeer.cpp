/*
 * Holds both ends of a pseudo-terminal pair for the object's life, with bytes going out and coming
 * in through the master. A failed open closes whatever was opened and keeps the reason as text, so
 * callers check validity before they send or receive.
 */
#include "PtyPeer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <QElapsedTimer>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

PtyPeer::PtyPeer() {
    m_master = posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) {
        // The text is taken before hangUp(), whose close calls may change errno.
        m_error = QString::fromLocal8Bit(strerror(errno));
        hangUp();
        return;
    }
    m_slavePath = QString::fromLocal8Bit(ptsname(m_master));
    m_slave = open(ptsname(m_master), O_RDWR | O_NOCTTY);
    if (m_slave < 0) {
        m_error = QString::fromLocal8Bit(strerror(errno));
        hangUp();
        return;
    }
    termios raw{};
    tcgetattr(m_slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(m_slave, TCSANOW, &raw);
}

PtyPeer::~PtyPeer() {
    hangUp();
}

void PtyPeer::send(const QByteArray& data) {
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = write(m_master, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

QByteArray PtyPeer::receive(int msecs, int quietMs) {
    QByteArray result;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msecs) {
        pollfd fd{m_master, POLLIN, 0};
        // The first byte may take all of msecs; after that a gap of quietMs ends the read.
        const int timeout = result.isEmpty() ? int(msecs - clock.elapsed()) : quietMs;
        if (poll(&fd, 1, qMax(timeout, 0)) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.append(buffer, n);
    }
    return result;
}

void PtyPeer::hangUp() {
    if (m_slave >= 0)
        close(m_slave);
    if (m_master >= 0)
        close(m_master);
    // With both at -1, a second call, such as the destructor's, closes nothing.
    m_slave = m_master = -1;
}
