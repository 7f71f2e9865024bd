#pragma once
// The provider registry and factory: a connection string's "provider" entry names
// the channel kind, the factory creates that kind from the string.
//
// The registry is process-wide and ordered: (provider name, channel class) pairs
// in registration order. It is created on first use and lives until the end of
// the program, so channel kinds may register from main() or from static objects.

#include "comm/uci_ICommunicationInterface.h"

namespace vkr {

// A channel kind's descriptor: its class name and a routine running its connection-string
// constructor, and how the programs offer it. Descriptors are compared by address, so each
// channel kind keeps one descriptor with static storage. The window side adds the kind's
// frame and dialog in a descriptor of its own that points here (settings_ui/uChannelKindUi.h),
// so this one stays free of widgets.
struct TChannelClass {
    using Create = IPtr<ICommunicationInterface> (*)(const TBytes& connectionString);
    const char* className;
    Create create;
    // The "provider" value the kind registers under (RegisterChannelKind).
    const char* providerName = nullptr;
    // The connection chooser's item, and the kind's element in the settings description's
    // "Connection".
    const char* caption = nullptr;
    const char* xmlKind = nullptr;
    // The channel sets the line's baud rate itself (an ISerialPortInterface); a converter
    // reached over plain TCP has its rate set in the converter.
    bool hasLineRate = false;

    // How users write a connection of the kind without a connection string
    // (app/uConnectionForm.h); the string a form stands for ends in "baudrate" when the
    // kind hasLineRate. Only one kind takes device paths.
    // A device path ("/dev/ttyUSB0") means this kind and goes under this entry (none: it
    // does not).
    const char* deviceKey = nullptr;
    const char* deviceHelp = nullptr; // vkrscan's help on DEVICE
    // SCHEME://REST means this kind ("socket"; none: the kind has no URL).
    const char* urlScheme = nullptr;
    enum class TUrlRest {
        HostPort, // HOST:PORT, an IPv6 address in brackets: the "host" and "port" entries
        Value,    // one value, under urlValueKey
    };
    TUrlRest urlRest = TUrlRest::HostPort;
    const char* urlValueKey = nullptr;  // Value: the entry ("serial_number")
    const char* urlValueName = nullptr; // Value: its name in the form ("SERIAL")
    const char* urlValueHint = nullptr; // Value: what it is, for the message when it is missing
    const char* urlHelp = nullptr;      // vkrscan's help on the URL; the provider name follows
};

// Creation routine for TChannelClass::create: T's connection-string constructor.
// The kind applies the string in the step after construction; when that throws,
// the half-made channel is released here before the exception goes on, so it
// neither leaks nor stays in the process-wide object lists.
template <class T> IPtr<ICommunicationInterface> ConstructChannel(const TBytes& connectionString) {
    return IPtr<ICommunicationInterface>(
        static_cast<ICommunicationInterface*>(NewObject<T>(connectionString)));
}

// Appends (name, cls); a name or a class may be registered more than once, the
// first registration of a name is the one found. A null class or a class without
// creation routine is refused (false).
bool RegisterProvider(const TChannelClass* cls, const TBytes& name);
// RegisterProvider(kind, its providerName); false for a kind without one.
bool RegisterChannelKind(const TChannelClass* kind);
// Removes the first pair holding cls; false when cls was not registered.
bool UnregisterProvider(const TChannelClass* cls);
// First pair whose name equals name, ASCII case ignored; cls untouched when not found.
bool FindProvider(const TBytes& name, const TChannelClass*& cls);

// Creates the channel named by the "provider" entry of text and stores it in
// channel, releasing what channel held. The kind's constructor receives text with
// every CR, LF and space removed and CR in place of ";". False, and channel
// unchanged, when no registered provider matches or text has a fault
// (ConnectionStringFault). An exception from the constructor passes to the caller;
// channel is then unchanged as well.
bool CreateChannel(const TBytes& text, IPtr<ICommunicationInterface>& channel);

// A name or value of text that holds a NUL or another control character (below 0x20,
// or 0x7F; line ends and blanks are dropped by the factory first): the message saying
// which, for the user. Empty when there is none. Such text makes no channel: a host
// name cut at a NUL would connect somewhere else than the text says.
QString ConnectionStringFault(const TBytes& text);
// Why CreateChannel gives no channel for text: its fault, no provider entry, or a
// provider nobody registered. Empty when the provider is registered.
QString CreateChannelFailure(const TBytes& text);
// text in double quotes for a message: control characters as \xNN (EscapeControls), cut to 64
// characters (then "...") so that a huge or binary name stays readable.
QString QuotedForMessage(const TBytes& text);

} // namespace vkr
