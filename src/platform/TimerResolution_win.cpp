#include "TimerResolution.h"

#include <timeapi.h>
#include <windows.h>

FineTimer::FineTimer() : m_granted(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimer::~FineTimer() {
    if (m_granted)
        timeEndPeriod(1);
}
