#include "app/uStartup.h"

#include "app/uVkrScanerThread.h"
#include "comm/uTraceSwitch.h"
#include "comm/uiNodedInterface.h"
#include "serial/uFtd2xx.h"
#include "serial/uci_ISerialPortInterface.h"

namespace vkr {

TProgramModules::TProgramModules(const QStringList& args) {
    LoadFtdiLibrary();
    CreateNodedHandlerLists();
    ApplyTraceSwitch(args);
    CreateScanerThread();
    RegisterSerialPortProvider();
}

TProgramModules::~TProgramModules() {
    UnregisterSerialPortProvider();
    DestroyScanerThread();
    SetTraceHook({});
    FreeNodedHandlerLists();
    UnloadFtdiLibrary();
}

} // namespace vkr
