#pragma once
// A port server of the test's own: a raw TCP listener on 127.0.0.1 that serves one connection with
// a script (what it sends, when it closes) on a thread, and keeps every byte the client sent.

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class ScriptServer {
public:
    class Link {
    public:
        Link(int fd, ScriptServer& server) : fd_(fd), server_(server) {}
        // Sends all bytes; false once the client has gone (or the test ends).
        bool Send(const QByteArray& bytes)
        {
            qsizetype sent = 0;
            while (sent < bytes.size() && !server_.stop_) {
                pollfd p{fd_, POLLOUT, 0};
                if (::poll(&p, 1, kTurnMs) <= 0)
                    continue;
                const ssize_t n = ::send(fd_, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                sent += n;
            }
            return sent == bytes.size();
        }
        // Reads what the client sends until it holds `wanted` or the client closes (or the test
        // ends); true when it holds it.
        bool ReadUntil(const QByteArray& wanted)
        {
            while (!server_.stop_) {
                if (server_.Received().contains(wanted))
                    return true;
                if (!ReadSome())
                    return false;
            }
            return false;
        }
        // What the client has sent so far (read by ReadUntil or ReadToEnd, or taken in here).
        QByteArray Received()
        {
            ReadSome(0);
            return server_.Received();
        }
        // Reads until the client closes or the test ends.
        void ReadToEnd()
        {
            while (!server_.stop_ && ReadSome()) {
            }
        }

    private:
        bool ReadSome(int waitMs = kTurnMs)
        {
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready == 0)
                return true;
            char buffer[4096];
            const ssize_t n = ready > 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : -1;
            if (n <= 0)
                return false;
            std::lock_guard<std::mutex> lock(server_.mutex_);
            server_.received_.append(buffer, n);
            return true;
        }

        int fd_;
        ScriptServer& server_;
    };

    using Script = std::function<void(Link&)>;

    explicit ScriptServer(Script script)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, script] {
            pollfd p{listener_, POLLIN, 0};
            while (!stop_ && ::poll(&p, 1, kTurnMs) == 0) {
            }
            if (stop_)
                return;
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            Link link(fd, *this);
            script(link);
            ::close(fd);
        });
    }
    ~ScriptServer()
    {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    quint16 port() const { return port_; }
    QByteArray Received()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return received_;
    }

private:
    static constexpr int kTurnMs = 20;   // how often the server's waits look at the end of the test

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    QByteArray received_;
    std::thread thread_;
};
