#pragma once
// Ctrl-C (SIGINT): the signal only raises a flag and wakes the event loop; the run looks at the
// flag between packets (FlashHost's event pump, the pauses between bootstrap tries). A second
// Ctrl-C ends the program at once, as the system's default does.

#include <QObject>

// Catches SIGINT from now on. Call once, with the application object made.
void CatchInterrupt();
// True once Ctrl-C was pressed.
bool InterruptRequested();
// Emits `raised` on the event loop's thread when Ctrl-C is pressed, so that a wait ends at once.
class InterruptNotice : public QObject {
    Q_OBJECT
public:
    static InterruptNotice& Instance();
signals:
    void raised();
};
