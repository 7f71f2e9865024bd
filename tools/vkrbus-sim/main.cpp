// vkrbus-sim: serves the simulated bus as a serial-to-Ethernet converter does (a TCP server on a
// loopback address) and behind serial lines (a pseudo-terminal it creates, or any tty path).
// Every TCP connection and every line is a bus of its own with the same configuration.
//
//   vkrbus-sim [--listen [ADDR:]PORT | --no-tcp] [--pty] [--tty PATH]... [--log] [bus options]
//
// Prints one line per endpoint once it listens ("listening on tcp 127.0.0.1:10001",
// "listening on pty /dev/pts/3", "listening on tty PATH") and runs until SIGINT or SIGTERM
// (or until its last line is cut by --drop-at and no TCP server is left).

#include "platform/uComPortTermios2.h"
#include "platform/uExceptions.h"
#include "tools/simbus/uSimBus.h"
#include "tools/simbus/uSimBusConfig.h"
#include "uVersion.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using vkr::sim::TBusConfig;
using vkr::sim::TSimBus;

namespace {

constexpr const char* kUsage =
    "usage: vkrbus-sim [--listen [ADDR:]PORT | --no-tcp] [--pty] [--tty PATH]... [--log]\n"
    "                  [--allow-remote] [bus options]\n"
    "Serves a simulated bus over TCP (default 127.0.0.1:10001; port 0 picks a free port) and\n"
    "over serial lines: --pty creates a pseudo-terminal, --tty PATH uses an existing tty (e.g.\n"
    "one end of a socat pair). Each TCP connection and each line is a bus of its own.\n"
    "  --listen [ADDR:]PORT  TCP address (loopback only, unless --allow-remote)\n"
    "  --no-tcp              no TCP server\n"
    "  --pty                 create a pseudo-terminal and serve the bus on it\n"
    "  --tty PATH            serve the bus on the tty PATH (may be repeated)\n"
    "  --log                 log what arrives (hex and text) on stderr\n"
    "  --allow-remote        allow a non-loopback listening address\n"
    "  --version             print the program's version and exit\n"
    "Prints \"listening on tcp ADDR:PORT\", \"listening on pty PATH\", \"listening on tty PATH\".\n"
    "Serves at most 64 connections at once (further ones are closed). Runs until SIGINT or\n"
    "SIGTERM. With --drop-at the connection or line whose bus cut it is closed (the TCP\n"
    "server keeps accepting new connections).\n";

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    (void)!::write(gSignalPipe[1], &c, 1);
}

void Say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}

void Complain(const std::string& line) {
    std::fprintf(stderr, "vkrbus-sim: %s\n", line.c_str());
    std::fflush(stderr);
}

std::string LogLine(const std::string& who, const QByteArray& data) {
    std::string hex, text;
    for (char ch : data) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(ch));
        hex += b;
        text += (ch >= 0x20 && ch < 0x7F) ? ch : '.';
    }
    if (!hex.empty()) hex.pop_back();
    return "[" + who + "] rx " + std::to_string(data.size()) + ": " + hex + " |" + text + "|";
}

// At most this many TCP connections at once; more are accepted and closed at once.
constexpr size_t kMaxConnections = 64;
// How long accepting pauses after the system refused a new descriptor (EMFILE and the like).
constexpr int kAcceptBackoffMs = 200;
// A peer that reads nothing holds its bus's output at most this long; then the output is
// dropped, as a converter's full buffer drops it.
constexpr int kWriteStallMs = 2000;

// Endpoint descriptors are non-blocking: a peer that never reads must not hold the program.
bool WriteAll(int fd, const QByteArray& data, bool socket) {
    qsizetype done = 0;
    int waited = 0;
    while (done < data.size()) {
        ssize_t r = socket
                        ? ::send(fd, data.constData() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                        : ::write(fd, data.constData() + done, data.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waited >= kWriteStallMs) return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 100);
            waited += 100;
            continue;
        }
        if (r <= 0) return false;
        done += r;
    }
    return true;
}

// One end the bus is served on: an accepted connection or a serial line.
struct TEndpoint {
    std::string name;
    int fd = -1;
    int keepFd = -1; // a pseudo-terminal's own slave side: keeps the master readable
    bool socket = false;
    std::shared_ptr<TSimBus> bus;
    std::mutex writeMutex;

    // False when the bus (its worker thread) cannot be made, e.g. under a process limit.
    bool Start(const TBusConfig& cfg) {
        try {
            bus = std::make_shared<TSimBus>(cfg);
        } catch (const std::exception& e) {
            Complain("[" + name + "] closed: its bus cannot start: " + e.what());
            bus.reset();
            return false;
        }
        bus->SetRecording(false); // counts only: memory stays level whatever arrives
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        bus->SetSink([this](const QByteArray& b) {
            std::lock_guard<std::mutex> g(writeMutex);
            if (fd >= 0) WriteAll(fd, b, socket);
        });
        return true;
    }
    void Stop() {
        if (bus) bus->SetSink({}); // waits for a delivery in progress
        bus.reset();
        std::lock_guard<std::mutex> g(writeMutex);
        if (fd >= 0) ::close(fd);
        if (keepFd >= 0) ::close(keepFd);
        fd = keepFd = -1;
    }
};

bool IsLoopback(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr) >> 24) == 127;
    if (a.ss_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
    return false;
}

// "[ADDR:]PORT", ADDR numeric (IPv4, or IPv6 in brackets) or "localhost".
bool ParseListen(const QString& text, sockaddr_storage& addr, socklen_t& len, QString& error) {
    QString host = QStringLiteral("127.0.0.1"), port = text;
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = text.left(colon);
        port = text.mid(colon + 1);
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        host = QStringLiteral("127.0.0.1");
    bool ok = false;
    const int p = port.toInt(&ok);
    if (!ok || p < 0 || p > 65535) {
        error = QStringLiteral("'%1' is not a port number").arg(port);
        return false;
    }
    addr = {};
    const QByteArray h = host.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (::inet_pton(AF_INET, h.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(p));
        len = sizeof(sockaddr_in);
    } else if (::inet_pton(AF_INET6, h.constData(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(p));
        len = sizeof(sockaddr_in6);
    } else {
        error = QStringLiteral("'%1' is not a numeric address").arg(host);
        return false;
    }
    return true;
}

std::string AddressText(const sockaddr_storage& a) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
        ::inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
        return std::string(buf) + ":" + std::to_string(ntohs(v4.sin_port));
    }
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(v6.sin6_port));
}

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return; // not a terminal: used as it is
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
}

struct TOptions {
    QString listen = QStringLiteral("127.0.0.1:10001");
    bool tcp = true;
    bool pty = false;
    QStringList ttys;
    bool log = false;
    bool allowRemote = false;
    bool help = false;
    bool version = false;
    QStringList busArgs;
};

// Takes this program's own options out of args; the rest are the bus's.
bool ParseOptions(const QStringList& args, TOptions& o, QString& error) {
    for (int i = 0; i < args.size(); ++i) {
        QString a = args[i], value;
        bool hasValue = false;
        const int eq = a.indexOf(QLatin1Char('='));
        if (a.startsWith(QLatin1String("--")) && eq > 2) {
            value = a.mid(eq + 1);
            a = a.left(eq);
            hasValue = true;
        }
        auto need = [&](QString& out) {
            if (hasValue) {
                out = value;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = QStringLiteral("%1: value missing").arg(a);
                return false;
            }
            out = args[++i];
            return true;
        };
        if (a == QLatin1String("--listen")) {
            if (!need(o.listen)) return false;
            o.tcp = true;
        } else if (a == QLatin1String("--no-tcp")) {
            o.tcp = false;
        } else if (a == QLatin1String("--pty")) {
            o.pty = true;
        } else if (a == QLatin1String("--tty")) {
            QString p;
            if (!need(p)) return false;
            o.ttys << p;
        } else if (a == QLatin1String("--log")) {
            o.log = true;
        } else if (a == QLatin1String("--allow-remote")) {
            o.allowRemote = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else {
            o.busArgs << args[i];
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);

    TOptions opt;
    QString error;
    if (!ParseOptions(args, opt, error)) {
        Complain(error.toStdString());
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (opt.version) {
        std::fputs("vkrbus-sim " VKR_VERSION "\n", stdout);
        return 0;
    }
    if (opt.help) {
        std::fputs(kUsage, stdout);
        std::fputs(qPrintable(TBusConfig::HelpText()), stdout);
        return 0;
    }
    TBusConfig cfg;
    try {
        cfg = TBusConfig::FromArgs(opt.busArgs);
    } catch (const vkr::Exception& e) {
        Complain(e.Message().toStdString());
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!opt.tcp && !opt.pty && opt.ttys.isEmpty()) {
        Complain("nothing to serve: give --listen, --pty or --tty");
        return 2;
    }

    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::list<TEndpoint> endpoints; // stable addresses: the buses' sinks point at them
    int listenFd = -1;
    auto stopAll = [&] {
        for (TEndpoint& e : endpoints)
            e.Stop();
        endpoints.clear();
        if (listenFd >= 0) ::close(listenFd);
    };

    if (opt.tcp) {
        sockaddr_storage addr{};
        socklen_t len = 0;
        if (!ParseListen(opt.listen, addr, len, error)) {
            Complain(error.toStdString());
            return 2;
        }
        if (!IsLoopback(addr) && !opt.allowRemote) {
            Complain("refusing to listen on the non-loopback address " + AddressText(addr) +
                     " (give --allow-remote to allow it)");
            return 2;
        }
        listenFd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listenFd, 16) != 0) {
            Complain("cannot listen on " + AddressText(addr) + ": " + std::strerror(errno));
            stopAll();
            return 1;
        }
        socklen_t l = sizeof addr;
        ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &l);
        Say("listening on tcp " + AddressText(addr));
    }
    if (opt.pty) {
        int master = -1, slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            Complain(std::string("cannot create a pseudo-terminal: ") + std::strerror(errno));
            stopAll();
            return 1;
        }
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        MakeRaw(slave);
        TEndpoint& e = endpoints.emplace_back();
        e.name = std::string("pty ") + name;
        e.fd = master;
        e.keepFd = slave;
        if (!e.Start(cfg)) {
            stopAll();
            return 1;
        }
        Say(std::string("listening on pty ") + name);
    }
    for (const QString& path : opt.ttys) {
        const QByteArray p = path.toLocal8Bit();
        int fd = ::open(p.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            Complain("cannot open " + p.toStdString() + ": " + std::strerror(errno));
            stopAll();
            return 1;
        }
        MakeRaw(fd);
        TEndpoint& e = endpoints.emplace_back();
        e.name = "tty " + p.toStdString();
        e.fd = fd;
        if (!e.Start(cfg)) {
            stopAll();
            return 1;
        }
        Say("listening on tty " + p.toStdString());
    }

    int status = 0;
    using Clock = std::chrono::steady_clock;
    Clock::time_point acceptPausedUntil{};
    size_t connections = 0;
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<TEndpoint*> owners;
        fds.push_back({gSignalPipe[0], POLLIN, 0});
        owners.push_back(nullptr);
        int timeoutMs = -1;
        if (listenFd >= 0) {
            const auto now = Clock::now();
            if (now >= acceptPausedUntil) {
                fds.push_back({listenFd, POLLIN, 0});
                owners.push_back(nullptr);
            } else {
                timeoutMs =
                    int(std::chrono::ceil<std::chrono::milliseconds>(acceptPausedUntil - now).count());
            }
        }
        for (TEndpoint& e : endpoints) {
            fds.push_back({e.fd, POLLIN, 0});
            owners.push_back(&e);
        }
        if (::poll(fds.data(), fds.size(), timeoutMs) < 0) {
            if (errno == EINTR) continue;
            status = 1;
            break;
        }
        if (fds[0].revents) break; // SIGINT or SIGTERM
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            TEndpoint* e = owners[i];
            if (!e) { // a new connection
                sockaddr_storage peer{};
                socklen_t pl = sizeof peer;
                int c = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &pl, SOCK_CLOEXEC);
                if (c < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // The connection stays queued; looking again at once would spin.
                        Complain(std::string("cannot accept a connection: ") + std::strerror(errno) +
                                 "; accepting again in " + std::to_string(kAcceptBackoffMs) + " ms");
                        acceptPausedUntil = Clock::now() + std::chrono::milliseconds(kAcceptBackoffMs);
                    }
                    continue;
                }
                const std::string who = "tcp " + AddressText(peer);
                if (connections >= kMaxConnections) {
                    ::close(c);
                    Complain("[" + who + "] closed: " + std::to_string(kMaxConnections) +
                             " connections are served already");
                    continue;
                }
                TEndpoint& n = endpoints.emplace_back();
                n.name = who;
                n.fd = c;
                n.socket = true;
                if (!n.Start(cfg)) {
                    n.Stop();
                    endpoints.pop_back();
                    continue;
                }
                ++connections;
                if (opt.log) Complain("[" + n.name + "] connected");
                continue;
            }
            char buf[4096];
            ssize_t r = ::read(e->fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) {
                if (opt.log || !e->socket) Complain("[" + e->name + "] closed");
                const bool line = !e->socket;
                if (e->socket) --connections;
                e->Stop();
                endpoints.remove_if([e](const TEndpoint& x) { return &x == e; });
                if (line) { // a serial line that went away ends the simulation
                    status = 1;
                    stopAll();
                    return status;
                }
                break; // the endpoint list changed: poll again
            }
            const QByteArray data(buf, int(r));
            if (opt.log) Complain(LogLine(e->name, data));
            if (e->keepFd >= 0) { // our pseudo-terminal: its master reports the far side's rate
                uint32_t baud = 0;
                if (vkr::detail::GetTermiosSpeed(e->fd, baud) == 0) e->bus->SetLineRate(baud);
            }
            e->bus->Write(data);
            // A bus that cut its line (--drop-at) did so inside Write, before any answer to the
            // request: its connection or line is closed at once, as a converter or a device
            // that goes away closes it.
            if (e->bus->Dropped()) {
                Complain("[" + e->name + "] line cut at the drop address: closed");
                if (e->socket) --connections;
                e->Stop();
                endpoints.remove_if([e](const TEndpoint& x) { return &x == e; });
                if (endpoints.empty() && listenFd < 0) {
                    stopAll();
                    return status; // nothing left to serve
                }
                break; // the endpoint list changed: poll again
            }
        }
    }
    stopAll();
    return status;
}
