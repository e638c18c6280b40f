// The host lookup of a port server, within its time and stoppable.

#include "network_connect.h"

#include "stop_request.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

namespace {

// How often a wait looks at the stop request (a signal also ends it at once).
constexpr int kStopLookMs = 50;

// One lookup, shared by the thread that does it and the wait: whoever is last frees it.
struct Lookup {
    int pipe[2] = {-1, -1};  // the thread writes a byte when done
    std::atomic<bool> done{false};
    int result = 0;
    sockaddr_storage address{};
    ~Lookup()
    {
        for (const int fd : pipe)
            if (fd >= 0)
                ::close(fd);
    }
};

void Resolve(const std::shared_ptr<Lookup>& lookup, const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    lookup->result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (lookup->result == 0) {
        if (found && found->ai_addrlen <= sizeof lookup->address)
            std::memcpy(&lookup->address, found->ai_addr, found->ai_addrlen);
        else
            lookup->result = EAI_NONAME;
    }
    if (found)
        ::freeaddrinfo(found);
    lookup->done.store(true, std::memory_order_release);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(lookup->pipe[1], &byte, 1);
}

// Blocks until the lookup is done, the deadline passes or a stop is requested: in the event loop
// where there is one (the windows repaint meanwhile), else on the pipe.
void WaitFor(const Lookup& lookup, const QDeadlineTimer& deadline)
{
    auto over = [&] {
        return lookup.done.load(std::memory_order_acquire) || StopRequested() || deadline.hasExpired();
    };
    if (QCoreApplication::instance()) {
        QEventLoop loop;
        QSocketNotifier ready(lookup.pipe[0], QSocketNotifier::Read);
        QObject::connect(&ready, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QObject::connect(&StopNotice::Instance(), &StopNotice::raised, &loop, &QEventLoop::quit);
        QTimer look;
        look.setInterval(kStopLookMs);
        QObject::connect(&look, &QTimer::timeout, &loop, [&] {
            if (over())
                loop.quit();
        });
        look.start();
        while (!over())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        return;
    }
    while (!over()) {
        pollfd p{lookup.pipe[0], POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<qint64>(kStopLookMs, std::max<qint64>(deadline.remainingTime(), 0))));
    }
}

}  // namespace

ConnectOutcome LookupWithin(const QString& host, const QDeadlineTimer& deadline, QHostAddress* address,
                            QString* error)
{
    if (address->setAddress(host))
        return ConnectOutcome::Connected;
    auto lookup = std::make_shared<Lookup>();
    if (::pipe2(lookup->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = QStringLiteral("no pipe for the host lookup");
        return ConnectOutcome::HostNotFound;
    }
    // The thread keeps the lookup alive; a wait that gives up leaves it to end by itself. It takes
    // no stop signal: those wake this thread's wait.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::thread(Resolve, lookup, host.toStdString()).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    WaitFor(*lookup, deadline);
    if (!lookup->done.load(std::memory_order_acquire))
        return StopRequested() ? ConnectOutcome::Stopped : ConnectOutcome::TimedOut;
    if (lookup->result != 0) {
        if (error)
            *error = QString::fromLocal8Bit(::gai_strerror(lookup->result));
        return ConnectOutcome::HostNotFound;
    }
    address->setAddress(reinterpret_cast<const sockaddr*>(&lookup->address));
    return ConnectOutcome::Connected;
}
