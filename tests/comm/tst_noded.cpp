/*
 * Exercises noded objects: identity, loading from and saving to XML attributes, and the
 * parent-child tree with its notifications. Small loggers are bound to an object's own handler
 * lists or to the process-wide ones, and tests compare what they recorded after the tree changes.
 * The process-wide lists are created before the first test and freed after the last, around the
 * life of all nodes made here. Parents keep their children alive, so tests that build a tree take
 * it apart with ReleaseTree, ClearChildren or a change of parent before their pointers go out of
 * scope.
 */
#include "comm/uiNodedInterface.h"
#include "platform/uExceptions.h"

#include <QDomDocument>
#include <QtTest>

using namespace vkr;

namespace {

// Runs on across tests, so a test that reads it must reset it first.
int gDestroyed = 0;

class TNode : public TNodedInterface {
public:
    explicit TNode(const QDomElement& node = {}, IInterface* parent = nullptr)
        : TNodedInterface("TNode", node, parent) {}
    ~TNode() override { ++gDestroyed; }
};

using NodePtr = IPtr<INodedInterface>;
// The returned pointer holds the first counted reference. If the caller drops it, the node
// survives only when a parent was given.
NodePtr make(const QDomElement& node = {}, IInterface* parent = nullptr) {
    return NodePtr(NewObject<TNode>(node, parent));
}

// Records (origin name, depth) of one descendant list.
struct TDepthLog {
    QStringList entries;
    void On(INodedInterface* origin, int32_t depth) {
        TBytes n;
        origin->GetName(n);
        // Depth is counted from the list's owner: a direct child named "c" gives "c@1", a
        // grandchild "c@2".
        entries << QString("%1@%2").arg(QString::fromLatin1(n)).arg(depth);
    }
};

struct TCreatedLog {
    int created = 0, destroying = 0;
    void OnCreated(INodedInterface*) { ++created; }
    void OnDestroying(INodedInterface*) { ++destroying; }
};

QDomElement element(QDomDocument& doc, const QString& xml) {
    doc.setContent(xml);
    return doc.documentElement();
}

} // namespace

class TstNoded : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { CreateNodedHandlerLists(); }
    void cleanupTestCase() { FreeNodedHandlerLists(); }

    // Must stay first: the first noded object of the process gets id 2.
    void idsStartAtTwoAndCount() {
        // Declarators are initialised left to right, so a takes id 2 and b takes 3.
        NodePtr a = make(), b = make();
        QCOMPARE(a->GetId(), 2);
        QCOMPARE(b->GetId(), 3);
    }

    void freshObjectHasClassNameEnabledAndGuid() {
        NodePtr a = make();
        TBytes name, guid;
        a->GetName(name);
        a->GetGUIDString(guid);
        QCOMPARE(name, TBytes("TNode"));
        QVERIFY(a->GetEnabled());
        QVERIFY(QRegularExpression("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$")
                    .match(QString::fromLatin1(guid))
                    .hasMatch());
        TGUID g;
        a->GetGUID(g);
        // The binary and text forms must agree, with the text in upper case and in braces.
        QCOMPARE(g.toString(QUuid::WithBraces).toUpper().toLatin1(), guid);
    }

    void loadFromNode_data() {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<bool>("reloadGuid");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("guid"); // "keep": the object's own; "new": a fresh one
        const QString g = "{11111111-2222-3333-4444-555555555555}";
        // The node carries a GUID, but with reloadGuid false the object keeps its own and takes
        // only the name.
        QTest::newRow("keep guid") << QString("<n name='x' GUID='%1'/>").arg(g) << false << "x" << true
                                   << "keep";
        QTest::newRow("reload guid") << QString("<n GUID='%1'/>").arg(g) << true << "TNode" << true << g;
        QTest::newRow("reload without guid makes one") << "<n/>" << true << "TNode" << true << "new";
        QTest::newRow("enabled 0") << "<n enabled='0'/>" << false << "TNode" << false << "keep";
        QTest::newRow("enabled FALSE") << "<n enabled='FALSE'/>" << false << "TNode" << false << "keep";
        // A number other than 0 counts as true, even a negative one.
        QTest::newRow("enabled -1") << "<n enabled='-1'/>" << false << "TNode" << true << "keep";
        // Attribute names are case-sensitive, so the name stays at the class name given by the
        // constructor.
        QTest::newRow("Name attribute of other case ignored")
            << "<n Name='y'/>" << false << "TNode" << true << "keep";
    }
    void loadFromNode() {
        QFETCH(QString, xml);
        QFETCH(bool, reloadGuid);
        QFETCH(QString, name);
        QFETCH(bool, enabled);
        QFETCH(QString, guid);
        NodePtr a = make();
        // Taken before loading, as "keep" and "new" can only be judged against the object's first
        // GUID.
        TBytes before;
        a->GetGUIDString(before);
        QDomDocument doc;
        a->LoadFromNode(element(doc, xml), true, reloadGuid);
        TBytes n, after;
        a->GetName(n);
        a->GetGUIDString(after);
        QCOMPARE(QString::fromLatin1(n), name);
        QCOMPARE(a->GetEnabled(), enabled);
        if (guid == "keep")
            QCOMPARE(after, before);
        else if (guid == "new")
            QVERIFY(after != before && !after.isEmpty());
        else
            QCOMPARE(QString::fromLatin1(after), guid);
    }

    void enabledThatIsNotBooleanRaises() {
        NodePtr a = make();
        QDomDocument doc;
        QVERIFY_THROWS_EXCEPTION(EConvertError,
                                 a->LoadFromNode(element(doc, "<n enabled='yes'/>"), true, false));
    }

    void saveToNodeWritesAttributesOnlyWhenBound() {
        NodePtr a = make();
        a->SaveToNode(); // no node: nothing happens, nothing raises
        QDomDocument doc;
        QDomElement e = element(doc, "<n/>");
        // Binding comes before the setters and the save; the attributes are checked only after
        // SaveToNode.
        a->SetNode(e);
        a->SetName("chan");
        a->SetEnabled(false);
        a->SaveToNode();
        TBytes guid;
        a->GetGUIDString(guid);
        QCOMPARE(e.attribute("name"), QString("chan"));
        QCOMPARE(e.attribute("enabled"), QString("False"));
        QCOMPARE(e.attribute("GUID").toLatin1(), guid);
    }

    void boundObjectSavesOnDestruction() {
        QDomDocument doc;
        // Copies of a QDomElement refer to the same node, so e shows what the object writes while
        // being destroyed. The name "kept" must have been loaded at construction, or the save
        // would have replaced it with "TNode".
        QDomElement e = element(doc, "<n name='kept'/>");
        { NodePtr a = make(e); }
        QCOMPARE(e.attribute("name"), QString("kept"));
        QCOMPARE(e.attribute("enabled"), QString("True"));
        QVERIFY(!e.attribute("GUID").isEmpty());
    }

    void depthsThroughThreeGenerations() {
        NodePtr root = make(), child = make(), grand = make();
        root->SetName("root");
        child->SetName("child");
        grand->SetName("grand");
        TDepthLog rootLog, childLog;
        root->DescendantAddedHandlers()->Add(BindMethod<&TDepthLog::On>(&rootLog));
        child->DescendantAddedHandlers()->Add(BindMethod<&TDepthLog::On>(&childLog));
        // The return value is the new child's index, 0 for the first one.
        QCOMPARE(root->AddChild(child.get()), 0);
        // One attachment is reported to every ancestor with its own distance: child's list gets
        // grand@1 and root's gets grand@2.
        grand->SetParent(child.get());
        QCOMPARE(rootLog.entries, (QStringList{"child@1", "grand@2"}));
        QCOMPARE(childLog.entries, (QStringList{"grand@1"}));
        TDepthLog removed;
        root->DescendantRemovedHandlers()->Add(BindMethod<&TDepthLog::On>(&removed));
        // Detaching is reported up the old chain, so root still sees grand at depth 2.
        grand->SetParent(nullptr);
        QCOMPARE(removed.entries, (QStringList{"grand@2"}));
        root->ReleaseTree();
    }

    void addingTwiceReturnsMinusOneAndFiresNothing() {
        NodePtr root = make(), child = make();
        TDepthLog log;
        root->DescendantAddedHandlers()->Add(BindMethod<&TDepthLog::On>(&log));
        QCOMPARE(root->AddChild(child.get()), 0);
        // A repeated add is refused with -1, and the list and its handlers stay as they were after
        // the first.
        QCOMPARE(root->AddChild(child.get()), -1);
        QCOMPARE(log.entries.size(), 1);
        QCOMPARE(root->ChildCount(), 1);
        root->ClearChildren();
    }

    void setParentMoves() {
        NodePtr a = make(), b = make(), c = make();
        c->SetName("c");
        TDepthLog aRemoved, bAdded;
        a->DescendantRemovedHandlers()->Add(BindMethod<&TDepthLog::On>(&aRemoved));
        b->DescendantAddedHandlers()->Add(BindMethod<&TDepthLog::On>(&bAdded));
        c->SetParent(a.get());
        c->SetParent(a.get()); // same parent: nothing
        QCOMPARE(a->ChildCount(), 1);
        // A move takes the child out of a before the checks find it at index 0 of b, with one
        // removal and one addition, both at depth 1.
        c->SetParent(b.get());
        QCOMPARE(a->ChildCount(), 0);
        QCOMPARE(b->IndexOfChild(c.get()), 0);
        QCOMPARE(aRemoved.entries, QStringList{"c@1"});
        QCOMPARE(bAdded.entries, QStringList{"c@1"});
        NodePtr parent;
        c->GetNodedParent(parent);
        QVERIFY(parent == b);
        // Clearing also cuts the child's link to its parent, so the next query overwrites the old
        // pointer with null.
        b->ClearChildren();
        c->GetNodedParent(parent);
        QVERIFY(!parent);
    }

    void childIndexOutOfRangeGivesNone() {
        NodePtr a = make(), b = make();
        b->SetParent(a.get());
        NodePtr got;
        a->GetChild(-1, got);
        QVERIFY(!got);
        // With one child the only valid index is 0, so ChildCount() is the first one past the end.
        a->GetChild(a->ChildCount(), got);
        QVERIFY(!got);
        a->GetChild(0, got);
        QVERIFY(got == b);
        a->ClearChildren();
    }

    void findByNameAndGuid() {
        NodePtr root = make(), child = make(), grand = make();
        child->SetParent(root.get());
        grand->SetParent(child.get());
        grand->SetName("Sensor");
        NodePtr found;
        // The search goes below direct children: grand is two levels under root.
        QVERIFY(root->FindByName("Sensor", found));
        QVERIFY(found == grand);
        // Cleared so that the null check after the failed search is not disturbed by the earlier
        // hit.
        found = nullptr;
        QVERIFY(!root->FindByName("sensor", found)); // case counts
        QVERIFY(!found);
        TBytes g;
        child->GetGUIDString(g);
        QVERIFY(root->FindByGUID(g, found));
        QVERIFY(found == child);
        // The flag chooses between direct children, here 1, and all descendants, here 2. Root
        // itself is not counted in either case.
        QCOMPARE(root->CountSupporting(INodedInterface::IID(), false), 1);
        QCOMPARE(root->CountSupporting(INodedInterface::IID(), true), 2);
        root->ReleaseTree();
    }

    void treeStaysAliveUntilReleased() {
        gDestroyed = 0;
        {
            NodePtr root = make();
            // The temporary pointer dies at the end of this statement, leaving the reference held
            // by root as the only one.
            make({}, root.get()); // the child lives on through the tree
            QCOMPARE(gDestroyed, 0);
            // Frees the child at once, while root lives until its own pointer leaves the block and
            // brings the count to 2.
            root->ReleaseTree();
            QCOMPARE(gDestroyed, 1);
        }
        QCOMPARE(gDestroyed, 2);
    }

    void processWideListsSeeCreationAndDestruction() {
        TCreatedLog log;
        NodedCreatedHandlers()->Add(BindMethod<&TCreatedLog::OnCreated>(&log));
        NodedDestroyingHandlers()->Add(BindMethod<&TCreatedLog::OnDestroying>(&log));
        { NodePtr a = make(); }
        // Remove matches by routine and context, so a freshly bound handler will do. It must
        // happen before log goes out of scope, as the process-wide lists outlive this test.
        NodedCreatedHandlers()->Remove(BindMethod<&TCreatedLog::OnCreated>(&log));
        NodedDestroyingHandlers()->Remove(BindMethod<&TCreatedLog::OnDestroying>(&log));
        QCOMPARE(log.created, 1);
        QCOMPARE(log.destroying, 1);
    }
};

QTEST_APPLESS_MAIN(TstNoded)
#include "tst_noded.moc"
