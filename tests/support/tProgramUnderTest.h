#pragma once
// The modules a test class's windows scan with, the texts of the message boxes they would
// have shown collected instead: the program's own (TProgramUnderTest), or only what a scan
// needs with the test's own channel provider in place of the program's (TTestProviderModules).

#include "app/uMessageBox.h"
#include "app/uStartup.h"
#include "app/uVkrScanerThread.h"
#include "comm/uci_ProviderFactory.h"
#include "comm/uiNodedInterface.h"

#include <QStringList>
#include <memory>

namespace vkrtest {

struct TProgramUnderTest {
    QStringList messages;
    std::unique_ptr<vkr::TProgramModules> modules;

    void Start() {
        modules = std::make_unique<vkr::TProgramModules>(QStringList{"vkrscaner"});
        vkr::SetMessageHandler([this](const QString& t) { messages << t; });
    }
    void Stop() {
        vkr::SetMessageHandler({});
        modules.reset();
    }
};

struct TTestProviderModules {
    QStringList messages;
    const vkr::TChannelClass* provider = nullptr;

    // False when the provider could not be registered under `name`.
    bool Start(const vkr::TChannelClass* cls, const vkr::TBytes& name) {
        vkr::CreateNodedHandlerLists();
        vkr::CreateScanerThread();
        vkr::SetMessageHandler([this](const QString& t) { messages << t; });
        provider = cls;
        return vkr::RegisterProvider(cls, name);
    }
    void Stop() {
        vkr::SetMessageHandler({});
        vkr::UnregisterProvider(provider);
        vkr::DestroyScanerThread();
        vkr::FreeNodedHandlerLists();
    }
};

} // namespace vkrtest
