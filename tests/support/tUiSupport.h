#pragma once
// Helpers for the settings widget tests: a shown, active form to move the focus in, a watcher
// that answers modal message boxes, settings descriptions to build frames from, and COM ports
// that are pseudo-terminals the test made (or none at all) as the selectors' port list.

#include "settings_ui/uComPortSelector.h"
#include "settings_ui/uSettingsDescription.h"

#include <QApplication>
#include <QDomDocument>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <pty.h>
#include <unistd.h>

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

// A description with the built-in "CS" element and the given children of "Connection".
inline QDomDocument DescriptionWith(const QString& connectionChildren,
                                    const QString& connectionAttrs = "default=\"COM\"",
                                    const QString& cs = QString()) {
    QDomDocument doc;
    QString xml =
        "<root><CS/><Connection " + connectionAttrs + ">" + connectionChildren + "</Connection></root>";
    vkr::LoadSettingsDescription(doc, xml);
    vkr::CsElement(doc).setAttribute("connectionstring", cs);
    return doc;
}

inline QDomDocument BuiltInDescription(const QString& cs = QString()) {
    QDomDocument doc;
    vkr::LoadSettingsDescription(doc);
    vkr::CsElement(doc).setAttribute("connectionstring", cs);
    return doc;
}

inline QDomElement KindElement(const QDomDocument& doc, const QString& kind) {
    return vkr::ConnectionElement(doc).firstChildElement(kind);
}

// The ports a test mapped with VKRSCANER_COM<n> to devices that exist; nothing else.
inline QList<vkr::TComPortEntry> EnvMappedComPorts() {
    QList<vkr::TComPortEntry> out;
    for (int n = 1; n <= 255; ++n) {
        const QByteArray dev = qgetenv("VKRSCANER_COM" + QByteArray::number(n));
        if (!dev.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(dev)))
            out.append({n, QString::fromLocal8Bit(dev)});
    }
    return out;
}

// Pseudo-terminals mapped as COM ports for the life of the object; the port list of the
// selectors shows exactly these.
class MappedComPorts {
public:
    explicit MappedComPorts(const QList<int>& numbers) {
        prev_ = vkr::SetComPortLister(&EnvMappedComPorts);
        for (int n : numbers) {
            int master = -1, slave = -1;
            char name[256] = {};
            if (openpty(&master, &slave, name, nullptr, nullptr) != 0) continue;
            fds_ << master << slave;
            const QByteArray var = "VKRSCANER_COM" + QByteArray::number(n);
            qputenv(var.constData(), name);
            vars_ << var;
            devices_ << QString::fromLocal8Bit(name);
        }
    }
    ~MappedComPorts() {
        for (const QByteArray& v : vars_)
            qunsetenv(v.constData());
        for (int fd : fds_)
            ::close(fd);
        vkr::SetComPortLister(prev_);
    }
    bool Ok(int expected) const { return devices_.size() == expected; }
    QString Device(int i) const { return devices_.value(i); }

private:
    vkr::TComPortLister prev_;
    QList<int> fds_;
    QList<QByteArray> vars_;
    QStringList devices_;
};

// The COM ports the machine lists, from lister, for as long as this lives (a lister that
// refers to a test's locals must not outlive them, also when a check fails).
class ListedComPorts {
public:
    explicit ListedComPorts(vkr::TComPortLister lister) : prev_(vkr::SetComPortLister(std::move(lister))) {}
    ~ListedComPorts() { vkr::SetComPortLister(prev_); }
    ListedComPorts(const ListedComPorts&) = delete;
    ListedComPorts& operator=(const ListedComPorts&) = delete;

private:
    vkr::TComPortLister prev_;
};

// No COM port on the machine.
class NoComPorts : public ListedComPorts {
public:
    NoComPorts() : ListedComPorts([] { return QList<vkr::TComPortEntry>(); }) {}
};

} // namespace vkrtest
