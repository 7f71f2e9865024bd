#pragma once
// The receiving end of the traffic trace: binds the trace socket and turns each
// datagram (direction byte, then the data) into one printable line.

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace vkr {

struct TTraceClock {
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Local wall-clock time of now.
TTraceClock TraceClockNow();

// One line, without line end, for one datagram:
//   "HH:MM:SS.mmm -> 41 54 0D  |AT.|"
// "->" for direction 1 (sent by the scanner), "<-" for 2 (received), "?NN" with the
// byte in hex for any other value; bytes 0x20..0x7E print as themselves, every
// other byte as ".". originalSize larger than the datagram marks a datagram that
// was cut to fit the receive buffer. An empty datagram gives the empty text.
std::string FormatTraceLine(const TTraceClock& time, std::string_view datagram, size_t originalSize = 0);

// Owner of the bound trace socket. The socket file is created owner-only. A file
// left behind by a receiver that is gone (nobody accepts a connection) is
// replaced; a live socket, or anything at the path that is not a socket, is left
// alone and Bind fails.
class TTraceReceiver {
public:
    TTraceReceiver() = default;
    ~TTraceReceiver() { Close(); }
    TTraceReceiver(const TTraceReceiver&) = delete;
    TTraceReceiver& operator=(const TTraceReceiver&) = delete;

    bool Bind(const std::string& path, std::string& error);
    int Fd() const { return fd_; }
    const std::string& Path() const { return path_; }
    // Closes the socket and removes its file, unless another receiver has put its
    // own socket at the path meanwhile.
    void Close();

private:
    int fd_ = -1;
    std::string path_;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// Receive buffer size: more than the largest datagram the scanner sends.
constexpr size_t kTraceReceiveBuffer = 256 * 1024;

} // namespace vkr
