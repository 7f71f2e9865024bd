#pragma once
// Helpers for the settings widget tests: a shown, active form to move the focus in, and a
// watcher that answers modal message boxes and remembers their texts.

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

namespace vkrtest {

// Clicks OK on every modal message box that opens while it lives.
class MessageBoxAnswerer : public QObject {
public:
    MessageBoxAnswerer() {
        connect(&timer_, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts << box->text();
                box->accept();
            }
        });
        timer_.start(10);
    }
    QStringList texts;

private:
    QTimer timer_;
};

// A top-level form holding the widget under test and a plain edit to move the focus to.
struct FocusForm {
    QWidget form;
    QLineEdit* other = nullptr;
    explicit FocusForm(QWidget* tested) {
        auto* lay = new QVBoxLayout(&form);
        lay->addWidget(tested);
        other = new QLineEdit(&form);
        other->setObjectName("other");
        lay->addWidget(other);
        form.resize(240, 100);
    }
    bool Show() {
        form.show();
        QApplication::setActiveWindow(&form);
        form.activateWindow();
        return QTest::qWaitForWindowActive(&form);
    }
};

} // namespace vkrtest
