#include "TimerResolution.h"

#include <windows.h>

#include <timeapi.h> // needs the types of windows.h

FineTimer::FineTimer() : m_granted(timeBeginPeriod(1) == TIMERR_NOERROR) {}

FineTimer::~FineTimer() {
    if (m_granted)
        timeEndPeriod(1);
}
