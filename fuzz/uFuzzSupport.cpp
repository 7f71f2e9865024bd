/*
 * Keeps fuzzed settings from reaching hardware in two separate steps: one rewrites a settings
 * text, the other sets environment variables for the whole process.
 */
#include "fuzz/uFuzzSupport.h"

#include <string>

namespace vkr::fuzz {

namespace {
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool Skipped(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}
} // namespace

TBytes NeutraliseOpeningKeys(TBytes text) {
    static const char kWord[] = "active";
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (Lower(text[i]) != 'a') continue;
        qsizetype j = i + 1;
        int k = 1;
        // Blanks and line breaks are passed over without using up a letter: "Ac tive" brings k to
        // 6, the terminating zero, and becomes "#c tive".
        while (kWord[k] && j < n) {
            if (Skipped(text[j])) {
                ++j;
                continue;
            }
            if (Lower(text[j]) != kWord[k]) break;
            ++j;
            ++k;
        }
        if (!kWord[k]) text[i] = '#';
    }
    return text;
}

void ConfineDevices() {
    for (int n = 0; n < 1024; ++n) {
        const std::string name = "VKRSCANER_COM" + std::to_string(n);
        setenv(name.c_str(), "/nonexistent/vkr-fuzz-no-device", 1);
    }
}

} // namespace vkr::fuzz
