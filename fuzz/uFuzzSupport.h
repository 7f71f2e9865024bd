#pragma once
// Shared pieces of the fuzz targets.
//
// Outcome rule: every input gives a result or a vkr::Exception with a message.
// RunGuarded catches exactly that; any other exception escapes, terminates the
// target and libFuzzer reports it as a crash.
//
// Nothing a target does may reach a device or the network. Texts given to
// channels pass through NeutraliseOpeningKeys first, every COM number maps to a
// path that does not exist (ConfineDevices), and the guards in uFuzzGuard.cpp
// abort the target when something opens a device anyway or connects anywhere
// but to a local socket: a finding, never a port opened.

#include "platform/uConvert.h"
#include "platform/uExceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace vkr::fuzz {

inline TBytes Bytes(const uint8_t* data, size_t size) {
    return TBytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok) Fail(what);
}

// Runs f; a vkr::Exception is an expected outcome but must say what is wrong.
// Returns false when f raised one.
template <class F> bool RunGuarded(F&& f) {
    try {
        f();
        return true;
    } catch (const Exception& e) {
        Check(!e.Message().isEmpty(), "vkr::Exception without a message");
        return false;
    }
}

// Every "active" key of text made harmless, however a reader may find it: each
// occurrence of the letters a-c-t-i-v-e in any case, also with blanks or line
// breaks between them (the factory removes those), loses its first letter.
TBytes NeutraliseOpeningKeys(TBytes text);

// Maps COM numbers 0..1023 through VKRSCANER_COM<n> to a path that does not
// exist, so that no COM number ever resolves to a real serial device. Call once
// before anything reads the mapping.
void ConfineDevices();

} // namespace vkr::fuzz
