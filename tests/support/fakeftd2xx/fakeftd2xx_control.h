#pragma once
// Test side of the stand-in libftd2xx.so: FakeFtdi("fail FT_Close 4") sends a control
// command to the copy the binding loaded (see fakeftd2xx.cpp for the commands).

#include <QtGlobal>
#include <dlfcn.h>

inline int FakeFtdi(const char* command) {
    using TControl = int (*)(const char*);
    static TControl control = [] {
        void* lib = dlopen("libftd2xx.so", RTLD_NOW | RTLD_NOLOAD);
        auto f = lib ? reinterpret_cast<TControl>(dlsym(lib, "FakeFtdi_Control")) : nullptr;
        if (lib) dlclose(lib); // drops only the reference NOLOAD took
        return f;
    }();
    Q_ASSERT_X(control, "FakeFtdi", "the stand-in libftd2xx.so is not loaded");
    return control ? control(command) : -1;
}
