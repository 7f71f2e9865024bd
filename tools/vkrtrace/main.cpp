// vkrtrace: prints the bus traffic that vkrscaner started with the switch DST copies
// to the trace socket (the scanners' choice, see TraceSocketPath), one line per piece. Stops on Ctrl+C
// (SIGINT) or SIGTERM and removes its socket.

#include "comm/uPrintableText.h"
#include "comm/uTraceSwitch.h"
#include "tools/vkrtrace/uTraceReceiver.h"
#include "uVersion.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

namespace {

// Set in the signal handler and read by the main loop. A handler may portably write only a flag of
// this type, and volatile makes the loop read it afresh on each pass.
volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
}

void Usage(std::FILE* f) {
    std::fprintf(f,
                 "usage: vkrtrace [--socket PATH]\n"
                 "       vkrtrace --version | --help\n"
                 "Prints the bus traffic of vkrscaner started with the switch DST.\n"
                 "  -s, --socket PATH  listen on PATH instead of the default socket\n"
                 "  --version          print the version and exit\n"
                 "  --help             print this help and exit\n"
                 "Default socket: $VKRSCANER_TRACE_SOCKET when set, else $XDG_RUNTIME_DIR/%s,\n"
                 "else /tmp/vkrscaner-<uid>/%s (the folder made owner-only). Stop with Ctrl+C.\n",
                 vkr::kTraceSocketName, vkr::kTraceSocketName);
}

// Flushes after every line so that a reader behind a pipe sees traffic as it arrives, not when the
// stdio buffer fills. A short write or a failed flush gives false, which ends the main loop.
bool WriteLine(const std::string& line) {
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return false;
    if (std::fputc('\n', stdout) == EOF) return false;
    return std::fflush(stdout) == 0;
}

// A message on stderr: the socket's path comes from the user or the environment.
void Say(const QString& text) {
    std::fprintf(stderr, "vkrtrace: %s\n", vkr::EscapeControls(text).toLocal8Bit().constData());
    std::fflush(stderr);
}

void Say(const std::string& text) {
    Say(QString::fromLocal8Bit(text.data(), qsizetype(text.size())));
}

// Standard output could not take what was printed (a full disk, a closed pipe): status 1.
int OutputFailed() {
    Say(std::string("cannot write the output: ") + std::strerror(errno ? errno : EIO));
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--socket" || a == "-s") && i + 1 < argc) {
            path = argv[++i];
        } else if (a == "--help" || a == "-h") {
            errno = 0;
            Usage(stdout);
            return std::fflush(stdout) == 0 ? 0 : OutputFailed();
        } else if (a == "--version") {
            errno = 0;
            std::printf("vkrtrace %s\n", VKR_VERSION);
            return std::fflush(stdout) == 0 ? 0 : OutputFailed();
        } else {
            Usage(stderr);
            return 2;
        }
    }
    if (path.empty()) {
        QString error;
        const QByteArray chosen = vkr::TraceSocketPath(&error);
        if (chosen.isEmpty() || !vkr::CheckTraceSocketFolder(chosen, true, &error)) {
            Say(error + QStringLiteral("; use --socket PATH"));
            return 1;
        }
        path = chosen.toStdString();
    }

    // The stop signals are blocked except while waiting in ppoll, so none is lost
    // between testing the flag and starting to wait.
    sigset_t stopSet, waitMask;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSet, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed output pipe ends the loop through a failed write instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);

    vkr::TTraceReceiver receiver;
    std::string error;
    if (!receiver.Bind(path, error)) {
        Say(error);
        return 1;
    }
    Say("receiving on " + path + " (Ctrl+C to stop)");

    std::vector<char> buf(vkr::kTraceReceiveBuffer);
    int rc = 0;
    while (!gStop) {
        pollfd pfd{receiver.Fd(), POLLIN, 0};
        const int n = ::ppoll(&pfd, 1, nullptr, &waitMask);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "vkrtrace: poll: %s\n", std::strerror(errno));
            rc = 1;
            break;
        }
        if (!(pfd.revents & POLLIN)) continue;
        const ssize_t got = ::recv(receiver.Fd(), buf.data(), buf.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            std::fprintf(stderr, "vkrtrace: recv: %s\n", std::strerror(errno));
            rc = 1;
            break;
        }
        const size_t kept = static_cast<size_t>(got) < buf.size() ? static_cast<size_t>(got) : buf.size();
        const std::string line = vkr::FormatTraceLine(
            vkr::TraceClockNow(), std::string_view(buf.data(), kept), static_cast<size_t>(got));
        if (line.empty()) continue;
        errno = 0;
        if (!WriteLine(line)) {
            rc = OutputFailed();
            break;
        }
    }
    receiver.Close();
    return rc;
}
