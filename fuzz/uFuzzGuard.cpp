// Linked into every fuzz target: the last line of defence that keeps fuzzed
// channel settings away from devices and the network. These definitions take
// the place of the C library's for the whole process; what they allow goes on to
// the real function.
//   open/openat of a device node other than /dev/null, zero, random, urandom,
//     shm or fd: abort (a finding: some key opened a port).
//   connect to anything but a local socket: 127.0.0.1 and ::1 are refused at
//     once, as a closed port; any other address aborts.
//   getaddrinfo: numeric hosts only, so no name is ever looked up.

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

[[noreturn]] void Refuse(const char* what, const char* detail) {
    std::fprintf(stderr, "fuzz guard: %s %s\n", what, detail ? detail : "");
    std::abort();
}

bool Allowed(const char* p) {
    static const char* const kAllowed[] = {"/dev/null", "/dev/zero", "/dev/random", "/dev/urandom"};
    for (const char* a : kAllowed)
        if (std::strcmp(p, a) == 0) return true;
    return std::strncmp(p, "/dev/shm/", 9) == 0 || std::strncmp(p, "/dev/fd/", 8) == 0;
}

bool IsDevice(const char* p) {
    return std::strncmp(p, "/dev/", 5) == 0 || std::strcmp(p, "/dev") == 0;
}

void CheckPath(const char* path) {
    if (!path) return;
    if (IsDevice(path) && !Allowed(path)) Refuse("opening device", path);
    // A link elsewhere (a by-id name, a socat link) may lead to a device as well.
    char resolved[PATH_MAX];
    if (realpath(path, resolved) && IsDevice(resolved) && !Allowed(resolved))
        Refuse("opening device", resolved);
}

template <class F> F Real(const char* name) {
    void* f = dlsym(RTLD_NEXT, name);
    if (!f) Refuse("missing C library function", name);
    return reinterpret_cast<F>(f);
}

mode_t ModeArg(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    CheckPath(path);
    static const auto real = Real<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    CheckPath(path);
    static const auto real = Real<int (*)(const char*, int, ...)>("open64");
    return real(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (path[0] == '/') CheckPath(path);
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const mode_t mode = ModeArg(flags, ap);
    va_end(ap);
    if (path[0] == '/') CheckPath(path);
    static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
    return real(dir, path, flags, mode);
}

int connect(int fd, const struct sockaddr* addr, socklen_t len) {
    if (addr && addr->sa_family != AF_UNIX) {
        bool loopback = false;
        char text[INET6_ADDRSTRLEN] = "?";
        if (addr->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(addr);
            loopback = ntohl(a->sin_addr.s_addr) == INADDR_LOOPBACK;
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
        } else if (addr->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(addr);
            loopback = IN6_IS_ADDR_LOOPBACK(&a->sin6_addr);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
        }
        if (!loopback) Refuse("connecting to", text);
        errno = ECONNREFUSED;
        return -1;
    }
    static const auto real = Real<int (*)(int, const struct sockaddr*, socklen_t)>("connect");
    return real(fd, addr, len);
}

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** res) {
    addrinfo numeric{};
    if (hints) numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    static const auto real =
        Real<int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**)>("getaddrinfo");
    return real(node, service, &numeric, res);
}

} // extern "C"
