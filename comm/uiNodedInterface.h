#pragma once
// Noded objects: a name, an enabled flag, a GUID and a process-unique instance
// number, bound to an XML settings element they load from and save to, and
// arranged in trees whose descendant additions and removals climb to every
// ancestor (depth = generations between ancestor and origin).
//
// Parent and child refer to each other, so an object in a tree stays alive until
// it leaves the tree (SetParent(nullptr), RemoveChild, ClearChildren, ReleaseTree).

#include "comm/uEventer.h"
#include "comm/ui_MyInterfacedObject.h"
#include "platform/uConvert.h"
#include "platform/uRWLock.h"

#include <QDomElement>
#include <QList>
#include <atomic>

namespace vkr {

using TInterfaceList = QList<IPtr<IInterface>>;

struct INodedInterfaceCore : virtual IInterface {
    static const TGUID& IID();

    virtual int32_t GetId() = 0;
    virtual void GetName(TBytes& text) = 0;
    virtual void SetName(const TBytes& text) = 0;
    // Raises EConvertError when the GUID text is empty or not a GUID.
    virtual void GetGUID(TGUID& guid) = 0;
    virtual void GetGUIDString(TBytes& text) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool value) = 0;
    virtual bool BeginWrite() = 0;
    virtual void EndWrite() = 0;
    virtual void BeginRead() = 0;
    virtual void EndRead() = 0;
    virtual void NotifyDescendantAdded(INodedInterface* origin, int32_t depth) = 0;
    virtual void NotifyDescendantRemoved(INodedInterface* origin, int32_t depth) = 0;
};

struct INodedInterface : INodedInterfaceCore {
    static const TGUID& IID();

    virtual void SetNode(const QDomElement& node) = 0;
    virtual void LoadFromNode(const QDomElement& node, bool bind, bool reloadGuid) = 0;
    virtual void SaveToNode() = 0;
    virtual void GetNode(QDomElement& node) = 0;
    virtual void AssignNode(const QDomElement& node) = 0;
    virtual void GetParent(IPtr<IInterface>& parent) = 0;
    virtual void SetParent(IInterface* parent) = 0;
    virtual void GetNodedParent(IPtr<INodedInterface>& parent) = 0;
    virtual void SetNodedParent(INodedInterface* parent) = 0;
    virtual void GetChildren(TInterfaceList& list) = 0;
    virtual void GetChild(int32_t index, IPtr<INodedInterface>& child) = 0;
    virtual int32_t ChildCount() = 0;
    virtual int32_t AddChild(IInterface* child) = 0;
    virtual int32_t RemoveChild(IInterface* child) = 0;
    virtual int32_t ClearChildren() = 0;
    virtual int32_t CountSupporting(const TGUID& iid, bool recursive) = 0;
    virtual bool FindByGUID(const TBytes& guid, IPtr<INodedInterface>& found) = 0;
    virtual bool FindByName(const TBytes& name, IPtr<INodedInterface>& found) = 0;
    virtual int32_t IndexOfChild(IInterface* child) = 0;
    virtual TeventerDescentEvent* DescendantAddedHandlers() = 0;
    virtual TeventerDescentEvent* DescendantRemovedHandlers() = 0;
    virtual void ReleaseTree() = 0;
};

// Process-wide lists fired when a noded object is created and when it is about to go.
Teventer_NodedInterface* NodedCreatedHandlers();
Teventer_NodedInterface* NodedDestroyingHandlers();
// Created and freed by the program's start-up and end; before creation (and after
// freeing) the functions return nullptr and nothing is fired.
void CreateNodedHandlerLists();
void FreeNodedHandlerLists();

// "{8-4-4-4-12}" in upper case, as GUID texts are written.
TBytes NewGuidText();

class TNodedInterface : public TMyInterfacedObject, public INodedInterface {
public:
    // className becomes the initial name. The node is stored now; the parent is
    // set, the node loaded and the created list fired once the object is complete.
    explicit TNodedInterface(const char* className, const QDomElement& node = {},
                             IInterface* parent = nullptr);
    ~TNodedInterface() override;

    // INodedInterfaceCore
    int32_t GetId() override { return id_; }
    void GetName(TBytes& text) override;
    void SetName(const TBytes& text) override;
    void GetGUID(TGUID& guid) override;
    void GetGUIDString(TBytes& text) override;
    bool GetEnabled() override;
    void SetEnabled(bool value) override;
    bool BeginWrite() override { return lock_.BeginWrite(); }
    void EndWrite() override { lock_.EndWrite(); }
    void BeginRead() override { lock_.BeginRead(); }
    void EndRead() override { lock_.EndRead(); }
    void NotifyDescendantAdded(INodedInterface* origin, int32_t depth) override;
    void NotifyDescendantRemoved(INodedInterface* origin, int32_t depth) override;

    // INodedInterface
    void SetNode(const QDomElement& node) override;
    void LoadFromNode(const QDomElement& node, bool bind, bool reloadGuid) override;
    void SaveToNode() override;
    void GetNode(QDomElement& node) override;
    void AssignNode(const QDomElement& node) override { LoadFromNode(node, true, false); }
    void GetParent(IPtr<IInterface>& parent) override;
    void SetParent(IInterface* parent) override;
    void GetNodedParent(IPtr<INodedInterface>& parent) override;
    void SetNodedParent(INodedInterface* parent) override { SetParent(parent); }
    void GetChildren(TInterfaceList& list) override;
    void GetChild(int32_t index, IPtr<INodedInterface>& child) override;
    int32_t ChildCount() override;
    int32_t AddChild(IInterface* child) override;
    int32_t RemoveChild(IInterface* child) override;
    int32_t ClearChildren() override;
    int32_t CountSupporting(const TGUID& iid, bool recursive) override;
    bool FindByGUID(const TBytes& guid, IPtr<INodedInterface>& found) override;
    bool FindByName(const TBytes& name, IPtr<INodedInterface>& found) override;
    int32_t IndexOfChild(IInterface* child) override;
    TeventerDescentEvent* DescendantAddedHandlers() override;
    TeventerDescentEvent* DescendantRemovedHandlers() override;
    void ReleaseTree() override;

    // The number the next noded object will get minus one (first object: 2).
    static int32_t InstanceCounter();

protected:
    void* GetInterface(const TGUID& iid) override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    // The noded construction steps that need the complete object: parent, node, created list.
    void RunNodedConstruction();

private:
    bool findInTree(const TBytes& key, IPtr<INodedInterface>& found,
                    void (INodedInterfaceCore::*own)(TBytes&),
                    bool (INodedInterface::*recurse)(const TBytes&, IPtr<INodedInterface>&));

private:
    bool enabled_ = true;
    QDomElement node_;
    TBytes name_;
    IPtr<IInterface> parent_;
    int32_t id_;
    std::atomic<TeventerDescentEvent*> descendantAdded_{nullptr};
    std::atomic<TeventerDescentEvent*> descendantRemoved_{nullptr};
    TBytes guid_;
    TMultiReadExclusiveWriteSynchronizer lock_;
    TInterfaceList children_;
    TCriticalSection listCreation_;
    IInterface* ctorParent_ = nullptr;
    bool constructed_ = false;
};

} // namespace vkr
