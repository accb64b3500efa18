#pragma once

// While one exists, the system's timer wakes sleeping threads within a millisecond. Windows
// ticks every 15.6 ms by default, which would turn the reply wait's short naps into long ones;
// elsewhere this does nothing. One file per platform implements it.
class FineTimer {
public:
    FineTimer();
    ~FineTimer();
    FineTimer(const FineTimer&) = delete;
    FineTimer& operator=(const FineTimer&) = delete;
    // Whether the system granted it (always true where there is nothing to ask).
    bool granted() const { return m_granted; }

private:
    bool m_granted = false;
};
