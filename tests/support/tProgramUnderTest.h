#pragma once
// The program's modules for a test class whose windows scan, with the texts of the
// message boxes they would have shown collected instead.

#include "app/uMessageBox.h"
#include "app/uStartup.h"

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

} // namespace vkrtest
