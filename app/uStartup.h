#pragma once
// The program's start and end around the window: the D2XX library, the noded
// lists and the trace switch, the scanner thread, and the channel kinds in the
// provider registry. The end runs the same steps backwards.

#include <QStringList>

namespace vkr {

class TProgramModules {
public:
    // args: the command line, argument 0 included (examined for the trace switch).
    explicit TProgramModules(const QStringList& args);
    ~TProgramModules();
    TProgramModules(const TProgramModules&) = delete;
    TProgramModules& operator=(const TProgramModules&) = delete;
};

} // namespace vkr
