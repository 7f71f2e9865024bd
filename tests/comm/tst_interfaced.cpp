/*
 * Pins down the life cycle of reference-counted objects: the count during and after construction,
 * a single destruction, interface lookup and release from two threads. A probe class reports its
 * destruction and its latest release count through globals, because the object itself is gone by
 * the time a test looks. Tests start from a raw pointer with count 0 or from an owning one, then
 * drop references and compare the globals, which are reset before each test.
 */
#include "comm/uci_ICommunicationInterface.h"
#include "comm/ui_MyInterfacedObject.h"

#include <QtTest>
#include <thread>

using namespace vkr;

namespace {

struct IProbe : virtual IInterface {
    static const TGUID& IID() {
        static const TGUID id{"{11111111-2222-3333-4444-555555555555}"};
        return id;
    }
    virtual int Value() = 0;
};

std::atomic<int> gDestroyed{0};
// Starts at a value no normal release reports, so a final 0 proves that the hook ran.
std::atomic<int> gLastAfterRelease{-99};

class TProbe : public TMyInterfacedObject, public IProbe {
public:
    // Takes and drops a reference to itself while under construction.
    explicit TProbe(bool touchInCtor = false) {
        if (touchInCtor) {
            // Dropping this reference takes the count from 2 back to 1. Without the 1 held during
            // construction it would reach 0 and destroy a half-built object.
            IPtr<IProbe> self(this);
            countSeenInCtor = RefCount();
        }
    }
    ~TProbe() override {
        ++gDestroyed;
        if (touchInDtor) {
            IPtr<IProbe> self(this); // back to 1, then 0 again: no second destruction
        }
    }
    int Value() override { return 7; }
    bool touchInDtor = false;
    int countSeenInCtor = 0;

protected:
    void* GetInterface(const TGUID& iid) override {
        // The result travels as void*, so it must already point at the IProbe part, which need not
        // share the object's start address.
        if (iid == IProbe::IID()) return static_cast<IProbe*>(this);
        return TMyInterfacedObject::GetInterface(iid);
    }
    void AfterRelease(int32_t n) override { gLastAfterRelease = n; }
};

} // namespace

class TstInterfaced : public QObject {
    Q_OBJECT
private slots:
    void init() {
        gDestroyed = 0;
        gLastAfterRelease = -99;
    }
    void countIsZeroAfterConstruction() {
        TProbe* p = NewObject<TProbe>(true);
        QCOMPARE(p->countSeenInCtor, 2); // 1 during construction + the self reference
        QCOMPARE(gDestroyed.load(), 0);
        // The construction reference has been given up without destroying the object, so the first
        // IPtr becomes its sole owner.
        QCOMPARE(p->RefCount(), 0);
        {
            IPtr<IProbe> r(p);
            QCOMPARE(p->RefCount(), 1);
        }
        QCOMPARE(gDestroyed.load(), 1);
        QCOMPARE(gLastAfterRelease.load(), 0);
    }
    void destroyedOnceEvenWhenDestructorTakesAReference() {
        TProbe* p = NewObject<TProbe>();
        p->touchInDtor = true;
        IPtr<IProbe> r(p);
        r = nullptr;
        QCOMPARE(gDestroyed.load(), 1);
    }
    void queryInterface() {
        IPtr<IProbe> r = MakeIntf<TProbe>();
        IInterface* base = r.get();
        // Starts non-null so that the check below proves a failed query clears the output.
        void* out = reinterpret_cast<void*>(0x1);
        QCOMPARE(base->QueryInterface(ICommunicationInterface::IID(), &out), E_NOINTERFACE);
        QVERIFY(out == nullptr);
        QCOMPARE(E_NOINTERFACE, static_cast<HRESULT>(0x80004002u));
        IPtr<IProbe> again = Supports<IProbe>(base);
        QVERIFY(again);
        QCOMPARE(again->Value(), 7);
        // Only r and again count; base is a raw pointer and the failed query added nothing.
        QCOMPARE(static_cast<TProbe*>(r.get())->RefCount(), 2);
        QVERIFY(!Supports<ICommunicationInterface>(base));
    }
    void addRefAndReleaseReturnNewCount() {
        TProbe* p = NewObject<TProbe>();
        QCOMPARE(p->_AddRef(), 1);
        QCOMPARE(p->_AddRef(), 2);
        QCOMPARE(p->_Release(), 1);
        QCOMPARE(p->_Release(), 0);
        QCOMPARE(gDestroyed.load(), 1);
    }
    void outValueReleasesWhatTheVariableHeld() {
        IPtr<IProbe> v = MakeIntf<TProbe>();
        // Assigning through the reference drops the probe v already held, giving 1 destruction
        // before v itself is cleared.
        auto fill = [](IPtr<IProbe>& out) { out = MakeIntf<TProbe>(); };
        fill(v);
        QCOMPARE(gDestroyed.load(), 1);
        v = nullptr;
        QCOMPARE(gDestroyed.load(), 2);
    }
    void lastReferencesDroppedOnTwoThreadsDestroyOnce() {
        // Under TSan this also shows that no release touches an object another thread is deleting.
        for (int round = 0; round < 2000; ++round) {
            TProbe* p = NewObject<TProbe>();
            IPtr<IProbe> a(p), b(p);
            // Each thread clears its own IPtr, so only the shared count is contended. It starts at
            // 2, and whichever release comes last destroys the probe, giving one destruction per
            // round.
            std::thread t([&] { a = nullptr; });
            b = nullptr;
            t.join();
        }
        QCOMPARE(gDestroyed.load(), 2000);
    }
    void interfaceGuids() {
        QCOMPARE(ICommunicationInterface::IID().toString(QUuid::WithBraces).toUpper(),
                 QString("{A08B3416-51DC-4315-940D-D6110F114164}"));
        QCOMPARE(ICommunicationInterfaceCore::IID().toString(QUuid::WithBraces).toUpper(),
                 QString("{76A7FD53-30E9-4F5A-9B92-90AC61E19EA0}"));
    }
};

QTEST_APPLESS_MAIN(TstInterfaced)
#include "tst_interfaced.moc"
