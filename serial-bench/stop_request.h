#pragma once
// A request to stop, raised by a signal handler (Ctrl-C, SIGTERM, SIGHUP) and looked at by waits
// that cannot be woken otherwise, such as a connection to a port server under way.

// Safe to call from a signal handler.
void RaiseStopRequest() noexcept;
bool StopRequested() noexcept;
