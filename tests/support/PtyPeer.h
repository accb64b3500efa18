#pragma once

#include <QByteArray>
#include <QString>

// The far end of a serial link for tests: a pseudo-terminal whose slave the code under test
// opens as its port. The peer keeps a slave handle of its own, so the master never sees EIO
// when the code under test closes the port.
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString error() const { return m_error; }
    QString slavePath() const { return m_slavePath; }

    void send(const QByteArray& data);
    // Everything that arrives within msecs, waiting until the link has been quiet for quietMs.
    QByteArray receive(int msecs, int quietMs = 20);
    // Closes both ends: the device disappears as an unplugged adapter does.
    void hangUp();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_error;
};
