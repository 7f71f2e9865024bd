#pragma once
// Text read from a file, the bus or the environment, on its way into a message or onto a
// terminal: a control character in it neither moves the cursor, sets the window's title nor
// cuts the message short (a NUL to printf's %s).

#include <QString>
#include <QStringView>

namespace vkr {

// Control characters (C0 except those in keep, DEL, C1) shown as \xNN; everything else kept.
// With maxChars >= 0, text of more characters is cut to its first maxChars and "..." follows.
QString EscapeControls(QStringView text, qsizetype maxChars = -1, QStringView keep = {});

} // namespace vkr
