#include "Line.h"

#include <QThread>

void SteadyClock::sleepFor(Duration duration) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    if (us > 0)
        QThread::usleep(static_cast<unsigned long>(us));
}
