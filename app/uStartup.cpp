#include "app/uStartup.h"

#include "app/uVkrScanerThread.h"
#include "comm/uTraceSwitch.h"
#include "comm/uiNodedInterface.h"
#include "serial/uFtd2xx.h"
#include "serial/uci_FTDIdirect.h"
#include "serial/uci_ISerialPortInterface.h"
#include "tcp/uci_IRfc2217ClientInterface.h"
#include "tcp/uci_ITCPClientInterface.h"

namespace vkr {

TProgramModules::TProgramModules(const QStringList& args) {
    LoadFtdiLibrary();
    CreateNodedHandlerLists();
    ApplyTraceSwitch(args);
    CreateScanerThread();
    RegisterSerialPortProvider();
    RegisterFtdiProvider();
    RegisterTcpClientProvider();
    RegisterRfc2217ClientProvider();
}

TProgramModules::~TProgramModules() {
    UnregisterRfc2217ClientProvider();
    UnregisterTcpClientProvider();
    UnregisterFtdiProvider();
    UnregisterSerialPortProvider();
    DestroyScanerThread();
    SetTraceHook({});
    FreeNodedHandlerLists();
    UnloadFtdiLibrary();
}

} // namespace vkr
