/*
 * Changes only the speed of an open tty: the driver's current settings are read, the rate fields
 * replaced and the whole structure written back, so the other line settings survive. Architectures
 * without this layout answer EOPNOTSUPP and leave the descriptor alone.
 */
#include "platform/uComPortTermios2.h"

#include <cerrno>
#include <sys/ioctl.h>

namespace vkr::detail {

#if defined(__powerpc__) || defined(__sparc__) || defined(__mips__) || defined(__alpha__)

// These architectures have no generic termios2; only the standard rates of <termios.h> work.
int SetTermiosSpeed(int, uint32_t) {
    return EOPNOTSUPP;
}
int GetTermiosSpeed(int, uint32_t&) {
    return EOPNOTSUPP;
}

#else

namespace {

// Layout of the kernel's struct termios2 on the generic architectures.
struct KTermios2 {
    unsigned int c_iflag;
    unsigned int c_oflag;
    unsigned int c_cflag;
    unsigned int c_lflag;
    unsigned char c_line;
    unsigned char c_cc[19];
    unsigned int c_ispeed;
    unsigned int c_ospeed;
};
// The ioctl macros encode this size in the request number, so a wrong size would form a different
// request.
static_assert(sizeof(KTermios2) == 44);

constexpr unsigned int kCBAUD = 0010017;
constexpr unsigned int kBOTHER = 0010000;
constexpr unsigned int kIBSHIFT = 16;
constexpr unsigned long kTCGETS2 = _IOR('T', 0x2A, KTermios2);
constexpr unsigned long kTCSETS2 = _IOW('T', 0x2B, KTermios2);

} // namespace

int SetTermiosSpeed(int fd, uint32_t baud) {
    KTermios2 t{};
    if (ioctl(fd, kTCGETS2, &t) != 0) return errno;
    t.c_cflag &= ~(kCBAUD | (kCBAUD << kIBSHIFT));
    // The input rate has its own field 16 bits higher; zero there would make input follow the
    // output speed.
    t.c_cflag |= kBOTHER | (kBOTHER << kIBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(fd, kTCSETS2, &t) != 0) return errno;
    return 0;
}

int GetTermiosSpeed(int fd, uint32_t& baud) {
    KTermios2 t{};
    if (ioctl(fd, kTCGETS2, &t) != 0) return errno;
    baud = t.c_ospeed;
    return 0;
}

#endif

} // namespace vkr::detail
