#pragma once
// Any baud rate on a Linux tty through the kernel's termios2 (BOTHER). Kept apart
// from <termios.h>: the C library's termios and the kernel's termbits clash.

#include <cstdint>

namespace vkr::detail {

// Sets input and output speed of the open tty fd to baud bits/s. 0 or an errno.
int SetTermiosSpeed(int fd, uint32_t baud);
// The output speed the driver reports for fd. 0 or an errno.
int GetTermiosSpeed(int fd, uint32_t& baud);

} // namespace vkr::detail
