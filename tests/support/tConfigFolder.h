#pragma once
// A configuration folder of the test process's own: XDG_CONFIG_HOME names a fresh temporary
// folder from before main() until the process ends, so what a window remembers neither reads
// nor changes the user's settings, nor carries over from one run to the next.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

namespace vkrtest {

struct TConfigFolder {
    TConfigFolder() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path())); }
    QString Path() const { return dir.path(); }
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/vkr-config-XXXXXX")};
};

inline TConfigFolder gConfigFolder;

} // namespace vkrtest
