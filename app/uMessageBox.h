#pragma once
// Modal message boxes of the window. Tests (and the headless tools) install a
// handler that takes the text instead of opening a box.

#include <QString>
#include <functional>

class QWidget;

namespace vkr {

using TMessageHandler = std::function<void(const QString& text)>;

// Shows text in a modal box with an OK button, or hands it to the installed handler.
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// Installs handler (empty: real message boxes again); returns the previous one.
TMessageHandler SetMessageHandler(TMessageHandler handler);

} // namespace vkr
