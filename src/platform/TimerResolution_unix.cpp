#include "TimerResolution.h"

// Linux sleeps to the microsecond already.
FineTimer::FineTimer() : m_granted(true) {}
FineTimer::~FineTimer() = default;
