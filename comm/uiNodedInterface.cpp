/*
 * Keeps both ends of a parent-child link in step: SetParent, AddChild and RemoveChild call each
 * other until the child's parent_ and the parent's children_ agree. AddChild also registers the
 * parent's notify methods in the child's handler lists, and this chain carries notices upwards.
 * Name, enabled flag and GUID are fields guarded by lock_, which LoadFromNode and SaveToNode
 * exchange with the XML element. Methods call each other while holding lock_, so it must let the
 * same thread enter again.
 */
#include "comm/uiNodedInterface.h"

#include "comm/uXmlUtils.h"
#include "platform/uExceptions.h"
#include "platform/uLog.h"

#include <QUuid>

namespace vkr {

const TGUID& INodedInterfaceCore::IID() {
    static const TGUID id{"{DD03F488-8A5F-4757-98C3-8C2F2F38BEF4}"};
    return id;
}

const TGUID& INodedInterface::IID() {
    static const TGUID id{"{932E676F-ACE9-4CE9-BDEB-60D2688BA949}"};
    return id;
}

namespace {

std::atomic<int32_t> gInstanceCounter{1};
std::atomic<Teventer_NodedInterface*> gCreated{nullptr};
std::atomic<Teventer_NodedInterface*> gDestroying{nullptr};

const QString kName = QStringLiteral("name");
const QString kEnabled = QStringLiteral("enabled");
const QString kGuid = QStringLiteral("GUID");

} // namespace

Teventer_NodedInterface* NodedCreatedHandlers() {
    return gCreated.load();
}
Teventer_NodedInterface* NodedDestroyingHandlers() {
    return gDestroying.load();
}

void CreateNodedHandlerLists() {
    if (!gCreated.load()) gCreated.store(new Teventer_NodedInterface);
    if (!gDestroying.load()) gDestroying.store(new Teventer_NodedInterface);
}

void FreeNodedHandlerLists() {
    delete gCreated.exchange(nullptr);
    delete gDestroying.exchange(nullptr);
}

TBytes NewGuidText() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toLatin1();
}

int32_t TNodedInterface::InstanceCounter() {
    return gInstanceCounter.load();
}

// The parent is kept as a plain pointer without a reference, so the caller must keep it alive
// until RunNodedConstruction has passed it to SetParent.
TNodedInterface::TNodedInterface(const char* className, const QDomElement& node, IInterface* parent)
    : node_(node), name_(className), id_(gInstanceCounter.fetch_add(1) + 1), ctorParent_(parent) {}

TNodedInterface::~TNodedInterface() {
    delete descendantAdded_.load();
    delete descendantRemoved_.load();
}

void TNodedInterface::RunNodedConstruction() {
    IInterface* parent = std::exchange(ctorParent_, nullptr);
    // Joining the parent comes before loading, so handlers told of the new descendant see the
    // class name and an empty GUID, while the created list fires with the settings loaded.
    SetParent(parent);
    LoadFromNode(node_, true, false);
    if (auto* l = NodedCreatedHandlers()) l->Fire(this);
    constructed_ = true;
}

void TNodedInterface::AfterConstruction() {
    // Must come before the base call, which drops the construction count from 1 to 0. Until then a
    // temporary reference to this object can be taken and released without destroying it.
    RunNodedConstruction();
    TMyInterfacedObject::AfterConstruction();
}

void TNodedInterface::BeforeDestruction() {
    if (auto* l = NodedDestroyingHandlers()) l->Fire(this);
    ClearChildren();
    bool bound = false;
    {
        TReadGuard g(lock_);
        bound = !node_.isNull();
    }
    if (bound) {
        try {
            SaveToNode();
        } catch (...) {
            // Nothing may escape a destruction; the node keeps what it had.
            LogCaught(lcComm(), "saving the settings before destruction");
        }
        TWriteGuard g(lock_);
        node_ = QDomElement();
    }
}

void* TNodedInterface::GetInterface(const TGUID& iid) {
    if (iid == INodedInterface::IID()) return static_cast<INodedInterface*>(this);
    if (iid == INodedInterfaceCore::IID()) return static_cast<INodedInterfaceCore*>(this);
    return TMyInterfacedObject::GetInterface(iid);
}

void TNodedInterface::GetName(TBytes& text) {
    TReadGuard g(lock_);
    text = name_;
}

void TNodedInterface::SetName(const TBytes& text) {
    TWriteGuard g(lock_);
    name_ = text;
    if (!node_.isNull()) node_.setAttribute(kName, BytesToText(text));
}

void TNodedInterface::GetGUID(TGUID& guid) {
    TBytes text;
    GetGUIDString(text);
    const QUuid u = QUuid::fromString(QLatin1String(text));
    // QUuid also accepts text without braces, so the brace is tested separately. The all-zero GUID
    // counts as null and is refused even when well formed.
    if (u.isNull() || !text.startsWith('{'))
        throw EConvertError(QStringLiteral("'%1' is not a valid GUID value").arg(BytesToText(text)));
    guid = u;
}

void TNodedInterface::GetGUIDString(TBytes& text) {
    TReadGuard g(lock_);
    text = guid_;
}

bool TNodedInterface::GetEnabled() {
    TReadGuard g(lock_);
    return enabled_;
}

void TNodedInterface::SetEnabled(bool value) {
    TWriteGuard g(lock_);
    enabled_ = value;
}

// AddChild registers the parent's method in the child's list, so firing the list calls the next
// ancestor. With G above P, P adding C calls P with depth 0; P's listeners, G among them, get 1,
// and G's listeners get 2.
void TNodedInterface::NotifyDescendantAdded(INodedInterface* origin, int32_t depth) {
    TeventerDescentEvent* l = descendantAdded_.load();
    if (l) l->Fire(origin, depth + 1);
}

void TNodedInterface::NotifyDescendantRemoved(INodedInterface* origin, int32_t depth) {
    TeventerDescentEvent* l = descendantRemoved_.load();
    if (l) l->Fire(origin, depth + 1);
}

void TNodedInterface::SetNode(const QDomElement& node) {
    TWriteGuard g(lock_);
    node_ = node;
}

// With bind false the settings are copied from the element without keeping it. A missing name
// leaves the current one; a missing enabled attribute means true.
void TNodedInterface::LoadFromNode(const QDomElement& node, bool bind, bool reloadGuid) {
    TWriteGuard g(lock_);
    if (bind) node_ = node;
    QString text;
    if (TryReadAttributeText(node, text, kName)) name_ = TextToBytes(text);
    SetEnabled(VariantToBool(ReadAttribute(node, kEnabled, true)));
    // An existing GUID survives unless reloadGuid is set, so AssignNode does not change it. A
    // generated GUID reaches the element only through SaveToNode.
    if (reloadGuid || guid_.isEmpty()) {
        if (TryReadAttributeText(node, text, kGuid))
            guid_ = TextToBytes(text);
        else
            guid_ = NewGuidText();
    }
}

void TNodedInterface::SaveToNode() {
    TWriteGuard g(lock_);
    if (node_.isNull()) return;
    node_.setAttribute(kName, BytesToText(name_));
    node_.setAttribute(kEnabled, BoolToXml(enabled_));
    node_.setAttribute(kGuid, BytesToText(guid_));
}

void TNodedInterface::GetNode(QDomElement& node) {
    TReadGuard g(lock_);
    node = node_;
}

void TNodedInterface::GetParent(IPtr<IInterface>& parent) {
    TReadGuard g(lock_);
    parent = parent_;
}

// The caller must hold its own reference to this object, because the old parent's list may own the
// only other one.
void TNodedInterface::SetParent(IInterface* parent) {
    TWriteGuard g(lock_);
    if (parent_.get() == parent) return;
    // Keep the old parent alive while it lets go of us.
    IPtr<IInterface> old = parent_;
    // parent_ still names the old parent here, so its RemoveChild calls SetParent(nullptr) on us;
    // the nested RemoveChild then finds no entry and returns -1, which ends the exchange.
    if (auto p = Supports<INodedInterface>(old.get())) p->RemoveChild(static_cast<INodedInterface*>(this));
    // Set before AddChild, which checks GetParent and would otherwise call SetParent back.
    parent_ = parent;
    if (auto p = Supports<INodedInterface>(parent)) p->AddChild(static_cast<INodedInterface*>(this));
}

void TNodedInterface::GetNodedParent(IPtr<INodedInterface>& parent) {
    TReadGuard g(lock_);
    parent = Supports<INodedInterface>(parent_.get());
}

void TNodedInterface::GetChildren(TInterfaceList& list) {
    TReadGuard g(lock_);
    list = children_;
}

void TNodedInterface::GetChild(int32_t index, IPtr<INodedInterface>& child) {
    TReadGuard g(lock_);
    if (index < 0 || index >= children_.size())
        child = nullptr;
    else
        child = Supports<INodedInterface>(children_[index].get());
}

int32_t TNodedInterface::ChildCount() {
    TReadGuard g(lock_);
    return static_cast<int32_t>(children_.size());
}

int32_t TNodedInterface::IndexOfChild(IInterface* child) {
    TReadGuard g(lock_);
    for (int i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) return i;
    return -1;
}

int32_t TNodedInterface::AddChild(IInterface* child) {
    int32_t index = -1;
    {
        TWriteGuard g(lock_);
        // Ends the mutual calls: AddChild calls the child's SetParent, which calls AddChild again
        // and stops here with -1. Only the outer call goes on to register the handlers, so they
        // are added once.
        for (const auto& c : children_)
            if (c.get() == child) return -1;
        children_.append(IPtr<IInterface>(child));
        index = static_cast<int32_t>(children_.size() - 1);
    }
    if (auto c = Supports<INodedInterface>(child)) {
        c->BeginWrite();
        try {
            IPtr<IInterface> cp;
            c->GetParent(cp);
            if (cp.get() != static_cast<IInterface*>(static_cast<INodedInterface*>(this)))
                c->SetParent(static_cast<INodedInterface*>(this));
            c->DescendantAddedHandlers()->Add(BindMethod<&TNodedInterface::NotifyDescendantAdded>(this));
            c->DescendantRemovedHandlers()->Add(BindMethod<&TNodedInterface::NotifyDescendantRemoved>(this));
        } catch (...) {
            c->EndWrite();
            throw;
        }
        c->EndWrite();
        // Only the child itself is announced, not the descendants it already has.
        NotifyDescendantAdded(c.get(), 0);
    }
    return index;
}

int32_t TNodedInterface::RemoveChild(IInterface* child) {
    TWriteGuard g(lock_);
    int32_t index = -1;
    for (int i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child) {
            index = i;
            break;
        }
    if (index < 0) return -1;
    // Hold the child while it is taken out: the list's reference may be its last.
    IPtr<IInterface> keep = children_[index];
    children_.removeAt(index);
    if (auto c = Supports<INodedInterface>(child)) {
        // The child has left the list, but its GetParent still gives this object while these
        // handlers run.
        NotifyDescendantRemoved(c.get(), 0);
        IPtr<IInterface> cp;
        c->GetParent(cp);
        if (cp.get() == static_cast<IInterface*>(static_cast<INodedInterface*>(this))) c->SetParent(nullptr);
        c->DescendantAddedHandlers()->Remove(BindMethod<&TNodedInterface::NotifyDescendantAdded>(this));
        c->DescendantRemovedHandlers()->Remove(BindMethod<&TNodedInterface::NotifyDescendantRemoved>(this));
    }
    return index;
}

int32_t TNodedInterface::ClearChildren() {
    TWriteGuard g(lock_);
    int32_t count = 0;
    const int n = static_cast<int>(children_.size());
    // SetParent(nullptr) leads back to RemoveChild, which shortens the list. Two noded children go
    // in passes 0 and 1, and pass 2 finds it empty. The limit ends the loop when the last child
    // does not leave, as with one lacking INodedInterface.
    for (int i = 0; i <= n; ++i) {
        if (children_.isEmpty()) break;
        IPtr<IInterface> last = children_.last();
        if (auto c = Supports<INodedInterface>(last.get())) {
            c->SetParent(nullptr);
            ++count;
        }
    }
    return count;
}

// Children release their own subtrees first, then leave this object. Its own link to its parent is
// not touched.
void TNodedInterface::ReleaseTree() {
    TWriteGuard g(lock_);
    const TInterfaceList snapshot = children_;
    for (const auto& ch : snapshot)
        if (auto c = Supports<INodedInterface>(ch.get())) c->ReleaseTree();
    ClearChildren();
}

// Counts below this object, never the object itself. If its only child supports iid and has one
// child that does too, the result is 1, or 2 with recursive.
int32_t TNodedInterface::CountSupporting(const TGUID& iid, bool recursive) {
    TInterfaceList snapshot;
    GetChildren(snapshot);
    int32_t n = 0;
    for (const auto& ch : snapshot) {
        if (recursive)
            if (auto c = Supports<INodedInterface>(ch.get())) n += c->CountSupporting(iid, true);
        void* p = nullptr;
        if (ch->QueryInterface(iid, &p) == S_OK) {
            ++n;
            static_cast<IInterface*>(ch.get())->_Release();
        }
    }
    return n;
}

// Depth-first, the object before its children; own is the object's text (GUID or
// name), recurse the same search on a child.
bool TNodedInterface::findInTree(const TBytes& key, IPtr<INodedInterface>& found,
                                 void (INodedInterfaceCore::*own)(TBytes&),
                                 bool (INodedInterface::*recurse)(const TBytes&, IPtr<INodedInterface>&)) {
    TBytes mine;
    (static_cast<INodedInterfaceCore*>(this)->*own)(mine);
    if (mine == key) {
        found = static_cast<INodedInterface*>(this);
        return true;
    }
    TInterfaceList snapshot;
    GetChildren(snapshot);
    for (const auto& ch : snapshot)
        if (auto c = Supports<INodedInterface>(ch.get()))
            if ((c.get()->*recurse)(key, found)) return true;
    return false;
}

// Texts are compared byte for byte, so a lower-case GUID does not find one stored in upper case.
bool TNodedInterface::FindByGUID(const TBytes& guid, IPtr<INodedInterface>& found) {
    return findInTree(guid, found, &INodedInterfaceCore::GetGUIDString, &INodedInterface::FindByGUID);
}

bool TNodedInterface::FindByName(const TBytes& name, IPtr<INodedInterface>& found) {
    return findInTree(name, found, &INodedInterfaceCore::GetName, &INodedInterface::FindByName);
}

// The list is made on first request, under a lock of its own so that two threads cannot both
// create it. The destructor deletes it, so callers must not.
TeventerDescentEvent* TNodedInterface::DescendantAddedHandlers() {
    TLockGuard g(listCreation_);
    if (!descendantAdded_.load()) descendantAdded_.store(new TeventerDescentEvent);
    return descendantAdded_.load();
}

TeventerDescentEvent* TNodedInterface::DescendantRemovedHandlers() {
    TLockGuard g(listCreation_);
    if (!descendantRemoved_.load()) descendantRemoved_.store(new TeventerDescentEvent);
    return descendantRemoved_.load();
}

} // namespace vkr
