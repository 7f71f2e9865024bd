#pragma once
// Modal message boxes of the window. Tests (and the headless tools) install a
// handler that takes the text instead of opening a box.

#include "platform/uExceptions.h"

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace vkr {

using TMessageHandler = std::function<void(const QString& text)>;

// What a box says, shown by its icon: a result (information) or a failure (warning).
enum class TMessageKind { Plain, Information, Warning };

// Shows text in a modal box with an OK button, or hands it to the installed handler.
void ShowMessage(const QString& text, QWidget* parent = nullptr, TMessageKind kind = TMessageKind::Plain);
inline void ShowInformation(const QString& text, QWidget* parent = nullptr) {
    ShowMessage(text, parent, TMessageKind::Information);
}
inline void ShowWarning(const QString& text, QWidget* parent = nullptr) {
    ShowMessage(text, parent, TMessageKind::Warning);
}
// Installs handler (empty: real message boxes again); returns the previous one.
TMessageHandler SetMessageHandler(TMessageHandler handler);

// Runs a window handler; an exception that reaches the window is shown with its text, as a
// warning box, and the program goes on.
template <class F> void RunShowingFailures(QWidget* parent, F&& f) {
    try {
        f();
    } catch (const Exception& e) {
        ShowWarning(e.Message(), parent);
    } catch (const std::exception& e) {
        ShowWarning(QString::fromLocal8Bit(e.what()), parent);
    }
}

} // namespace vkr
