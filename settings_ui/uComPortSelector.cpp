#include "settings_ui/uComPortSelector.h"

#include <QFile>
#include <QFileInfo>

namespace vkr {

namespace {

constexpr int kMaxComNumber = 255;

TComPortLister& Lister() {
    static TComPortLister lister;
    return lister;
}

// COM n: $VKRSCANER_COM<n> when set, else COM1-32 = ttyS0-31, COM33-64 = ttyUSB0-31, COM65-96 = ttyACM0-31.
QString ComDevice(int n) {
    const QByteArray env = qgetenv(QByteArray("VKRSCANER_COM") + QByteArray::number(n));
    if (!env.isEmpty()) return QString::fromLocal8Bit(env);
    if (n <= 32) return QStringLiteral("/dev/ttyS%1").arg(n - 1);
    if (n <= 64) return QStringLiteral("/dev/ttyUSB%1").arg(n - 33);
    if (n <= 96) return QStringLiteral("/dev/ttyACM%1").arg(n - 65);
    return {};
}

} // namespace

QList<TComPortEntry> SystemComPorts() {
    QList<TComPortEntry> out;
    for (int n = 1; n <= kMaxComNumber; ++n) {
        const QString dev = ComDevice(n);
        if (dev.isEmpty() || !QFileInfo::exists(dev)) continue;
        if (dev.startsWith(QLatin1String("/dev/ttyS"))) {
            // The legacy 8250 nodes exist whether or not a UART is there; sysfs tells (type 0: none).
            QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(dev.mid(5)));
            if (!type.open(QIODevice::ReadOnly) || type.readAll().trimmed() == "0") continue;
        }
        out.append({n, dev});
    }
    return out;
}

TComPortLister SetComPortLister(TComPortLister lister) {
    TComPortLister prev = Lister();
    Lister() = std::move(lister);
    return prev;
}

QList<TComPortEntry> CurrentComPorts() {
    const QList<TComPortEntry> all = Lister() ? Lister()() : SystemComPorts();
    QList<TComPortEntry> out;
    for (const TComPortEntry& e : all)
        if (e.number >= 1 && e.number <= kMaxComNumber) out << e;
    return out;
}

TComPortComboBox::TComPortComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this,
            [this](int i) { setToolTip(i >= 0 ? itemData(i, Qt::ToolTipRole).toString() : QString()); });
    RefreshPorts();
}

void TComPortComboBox::RefreshPorts() {
    const int keep = ComNumber();
    const QSignalBlocker block(this);
    clear();
    for (const TComPortEntry& e : CurrentComPorts()) {
        addItem(QString::asprintf("COM %d", e.number), e.number);
        setItemData(count() - 1, e.device, Qt::ToolTipRole);
    }
    SetComNumber(keep);
    setToolTip(currentIndex() >= 0 ? itemData(currentIndex(), Qt::ToolTipRole).toString() : QString());
}

int TComPortComboBox::ComNumber() const {
    return currentIndex() >= 0 ? currentData().toInt() : 0;
}

void TComPortComboBox::SetComNumber(int number) {
    if (count() == 0) return;
    const int i = findData(number);
    setCurrentIndex(i >= 0 ? i : 0);
}

} // namespace vkr
