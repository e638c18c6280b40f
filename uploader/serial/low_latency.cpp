// The low-latency bit of the serial flags (TIOCGSERIAL / TIOCSSERIAL).
#include "low_latency.h"

#include <linux/serial.h>
#include <sys/ioctl.h>

// Switches the low-latency bit with a TIOCGSERIAL read and a TIOCSSERIAL write; SetLowLatency
// hands back the prior flags so that RestoreLowLatency later resets just that bit.
bool SetLowLatency(int fd, int& previousFlags)
{
    serial_struct serial{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return false;
    previousFlags = serial.flags;
    if (serial.flags & ASYNC_LOW_LATENCY)
        return true;
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void RestoreLowLatency(int fd, int previousFlags)
{
    serial_struct serial{};
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return;
    // Only the low-latency bit comes from previousFlags; other flags keep their current values.
    const int restored = (serial.flags & ~ASYNC_LOW_LATENCY) | (previousFlags & ASYNC_LOW_LATENCY);
    if (restored == serial.flags)
        return;
    serial.flags = restored;
    ::ioctl(fd, TIOCSSERIAL, &serial);
}
