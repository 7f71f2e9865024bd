// Every channel kind the window offers, through its descriptors alone: the channel it creates,
// its frame, its dialog, and its way through the chooser and back.
#include "settings_ui/uChannelDialogs.h"
#include "settings_ui/uChannelKindUi.h"
#include "settings_ui/uWxCI_All.h"
#include "support/tModal.h"
#include "support/tProviderRegistration.h"
#include "support/tUiSupport.h"

#include <QtTest>

using namespace vkr;
using namespace vkrtest;

namespace {

TBytes ProviderOf(const QDomElement& cs) {
    TBytes provider;
    TConnectionStringReader(TextToBytes(cs.attribute(QStringLiteral("connectionstring"))))
        .Value("provider", provider);
    return provider;
}

} // namespace

class TstChannelKinds : public QObject {
    Q_OBJECT

    void kinds() {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(ChannelKindUis().size()); ++i)
            QTest::newRow(ChannelKindUis()[i]->kind->providerName) << i;
    }
    const TChannelKindUi& kind() {
        QFETCH(int, index);
        return *ChannelKindUis()[index];
    }

private slots:
    void init() {
        ports_ = std::make_unique<MappedComPorts>(QList<int>{1});
        QVERIFY(ports_->Ok(1));
    }
    void cleanup() {
        RemoveChannelDialogs();
        ports_.reset();
    }

    void descriptorComplete_data() { kinds(); }
    void descriptorComplete() {
        const TChannelKindUi& ui = kind();
        QVERIFY(ui.kind->className && ui.kind->create && ui.kind->providerName);
        QVERIFY(ui.kind->caption && ui.kind->xmlKind);
        QVERIFY(ui.createFrame && ui.installDialog);
        // One kind per provider name and per element.
        QCOMPARE(ChannelKindUiOfProvider(TBytes(ui.kind->providerName).toLower()), &ui);
        QCOMPARE(ChannelKindUiOfElement(QLatin1String(ui.kind->xmlKind)), &ui);
    }

    // Registered by its descriptor, the factory makes the kind's channel, closed.
    void createsChannel_data() { kinds(); }
    void createsChannel() {
        const TChannelKindUi& ui = kind();
        const TProviderRegistration reg(ui.kind, ui.kind->providerName);
        ICommunicationInterfacePtr ch;
        QVERIFY(CreateChannel(TBytes("provider=") + ui.kind->providerName, ch));
        QVERIFY(ch);
        QVERIFY(!ch->GetActive());
        // Its own kind: the same class as the descriptor's routine makes.
        const ICommunicationInterfacePtr direct = ui.kind->create(TBytes());
        QCOMPARE(typeid(*ch.get()).name(), typeid(*direct.get()).name());
    }

    // The frame from the kind's options in the built-in description stores a string naming the kind.
    void createsFrame_data() { kinds(); }
    void createsFrame() {
        const TChannelKindUi& ui = kind();
        const QDomDocument doc = BuiltInDescription();
        const QDomElement options = KindElement(doc, QLatin1String(ui.kind->xmlKind));
        QVERIFY(!options.isNull());
        std::unique_ptr<TfrWxCfg_CI> frame(ui.createFrame(nullptr, CsElement(doc), options));
        QVERIFY(frame);
        QCOMPARE(frame->Kind(), QLatin1String(ui.kind->xmlKind));
        frame->Store();
        QCOMPARE(ProviderOf(CsElement(doc)), TBytes(ui.kind->providerName));
    }

    // Only with its UI half installed does the channel offer a dialog; shown, it is modal and
    // its cancel gives false.
    void createsDialog_data() { kinds(); }
    void createsDialog() {
        const TChannelKindUi& ui = kind();
        ICommunicationInterfacePtr ch = ui.kind->create(TBytes());
        QVERIFY(!ch->HasSettingsDialog());
        ui.installDialog(true);
        QVERIFY(ch->HasSettingsDialog());
        bool shown = false;
        WhenModalShown<QDialog>([&](QDialog* d) {
            shown = true;
            d->reject();
        });
        QVERIFY(!ch->ShowSettingsDialog());
        QVERIFY(shown);
        ui.installDialog(false);
        QVERIFY(!ch->HasSettingsDialog());
    }

    // A connection string of the kind (provider in small letters) chooses the kind's item with its
    // caption, and the chooser stores the kind's provider again.
    void roundTripsThroughChooser_data() { kinds(); }
    void roundTripsThroughChooser() {
        const TChannelKindUi& ui = kind();
        const QDomDocument doc = BuiltInDescription(QStringLiteral("provider=") +
                                                    QString::fromLatin1(ui.kind->providerName).toLower());
        TfrWxCfgAll chooser(nullptr, CsElement(doc), ConnectionElement(doc));
        QCOMPARE(chooser.cbConnection->currentText(), QLatin1String(ui.kind->caption));
        CsElement(doc).setAttribute(QStringLiteral("connectionstring"), QString());
        chooser.Store();
        QCOMPARE(ProviderOf(CsElement(doc)), TBytes(ui.kind->providerName));
    }

    // The chooser offers the kinds in the description's order, with their captions.
    void chooserItemsFollowTheKinds() {
        const QDomDocument doc = BuiltInDescription();
        TfrWxCfgAll chooser(nullptr, CsElement(doc), ConnectionElement(doc));
        QStringList captions;
        for (const TChannelKindUi* ui : ChannelKindUis())
            captions << QLatin1String(ui->kind->caption);
        QStringList items;
        for (int i = 0; i < chooser.cbConnection->count(); ++i)
            items << chooser.cbConnection->itemText(i);
        QCOMPARE(items, captions);
    }

private:
    std::unique_ptr<MappedComPorts> ports_;
};

QTEST_MAIN(TstChannelKinds)
#include "tst_channel_kinds.moc"
