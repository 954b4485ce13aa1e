/*
 * Builds small trees through the public calls of AddressSpace and checks what Resolve, Browse and
 * Walk then answer. Detached nodes come from two builders, and the answers are turned into UTF-8
 * strings so that one comparison covers names, order and kind. PlantTree attaches a fixed plant in
 * SetUp, and TemplateTree adds a second line and two template subtrees that stay outside the root.
 * Tests that set no case flag rely on names comparing without case. The last test runs readers
 * against a writer and counts wrong answers in an atomic, to be checked after the threads are
 * joined.
 */
#include "toolkit/address_space.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/text.h"
#include "toolkit/settings_record.h"

namespace t35 {
namespace {

// The node comes back detached but already named, because attaching compares its name with those
// of the parent's children.
std::shared_ptr<Node> Branch(std::u16string_view name) {
  auto node = std::make_shared<Node>(NodeKind::kBranch);
  node->set_name(std::u16string(name));
  return node;
}

std::shared_ptr<Node> Leaf(std::u16string_view name) {
  auto node = std::make_shared<Node>(NodeKind::kLeaf);
  node->set_name(std::u16string(name));
  return node;
}

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }

// The item IDs of a path's every prefix, "Line1/Line1.PLC1/..." so that a test sees which node
// a client went through, not only where it ended.
std::string PathIds(const ItemPath& path) {
  std::string out;
  ItemPath prefix;
  for (const auto& node : path) {
    // The prefix grows by one node per step, so [Line1, PLC1] gives "Line1/Line1.PLC1". An empty
    // path gives "", which is what the failing lookups expect.
    prefix.push_back(node);
    if (!out.empty()) out += "/";
    out += Utf8(AddressSpace::JoinItemId(prefix));
  }
  return out;
}

std::vector<std::string> BrowseIds(const AddressSpace& space, std::u16string_view branch_id) {
  std::vector<AddressSpace::Entry> entries;
  // EXPECT and not ASSERT, since the ASSERT macros return without a value and cannot be used in a
  // function that returns one. After a failure the list is still built from whatever `entries`
  // holds.
  EXPECT_EQ(space.Browse(branch_id, &entries), S_OK) << Utf8(branch_id);
  std::vector<std::string> ids;
  for (const auto& entry : entries) {
    // The trailing "/" marks a branch, so comparing the strings checks the kind along with the ID
    // and the order.
    ids.push_back(Utf8(entry.item_id) + (entry.kind == NodeKind::kBranch ? "/" : ""));
  }
  return ids;
}

std::vector<std::string> WalkIds(const AddressSpace& space) {
  std::vector<std::string> ids;
  // The callback runs under the shared tree lock. It may use JoinItemId because that is static and
  // has no access to the lock of this space.
  space.Walk([&](const ItemPath& path) { ids.push_back(Utf8(AddressSpace::JoinItemId(path))); });
  return ids;
}

// Sets the process-wide case flag for one test and restores it after.
class CaseFlag {
 public:
  // saved_ is initialised before the body changes the flag, so the destructor puts back the value
  // found on entry. Nested scopes therefore unwind correctly. Copying is deleted because a second
  // destructor would restore the flag again at some later moment.
  explicit CaseFlag(bool on) : saved_(NamesCaseSensitive()) { SetNamesCaseSensitive(on); }
  ~CaseFlag() { SetNamesCaseSensitive(saved_); }
  CaseFlag(const CaseFlag&) = delete;
  CaseFlag& operator=(const CaseFlag&) = delete;

 private:
  const bool saved_;
};

// Line1 / PLC1 / { Tank / Level, Status }, and a Latin-1 folder name beside Tank.
class PlantTree : public ::testing::Test {
 protected:
  // Attaches from the top down, branches before leaves. A fatal failure here makes the framework
  // skip the test body, so the tests may assume the whole tree is in place.
  void SetUp() override {
    ASSERT_EQ(space.AddChildBranch(*space.root(), line1), S_OK);
    ASSERT_EQ(space.AddChildBranch(*line1, plc1), S_OK);
    ASSERT_EQ(space.AddChildBranch(*plc1, tank), S_OK);
    ASSERT_EQ(space.AddChildBranch(*plc1, cooler), S_OK);
    ASSERT_EQ(space.AddChildLeaf(*tank, level), S_OK);
    ASSERT_EQ(space.AddChildLeaf(*plc1, status), S_OK);
  }

  // The fixture keeps its own reference to the nodes, so one that a test detaches, such as tank,
  // stays alive and can be inspected or attached elsewhere.
  AddressSpace space;
  std::shared_ptr<Node> line1 = Branch(u"Line1");
  std::shared_ptr<Node> plc1 = Branch(u"PLC1");
  std::shared_ptr<Node> tank = Branch(u"Tank");
  std::shared_ptr<Node> cooler = Branch(u"K\u00FChler");
  std::shared_ptr<Node> level = Leaf(u"Level");
  std::shared_ptr<Node> status = Leaf(u"Status");
};

TEST_F(PlantTree, ResolveFindsNodesAndRefusesBadIds) {
  struct Case {
    std::u16string id;
    bool case_sensitive;
    HResult result;
    std::string path;  // PathIds of the result
  };
  // The path column shows stored spelling, so "line1.plc1.TANK.level" still yields
  // "Line1.PLC1.Tank.Level", and the umlaut rows show that case folding goes beyond ASCII.
  // "Nowhere..x" must be invalid and not unknown: an empty part anywhere decides the result, even
  // after a name that does not exist. A blank is part of a name, so "Line1 .PLC1" is unknown. A
  // leaf has no children, which makes "Level.Bit0" unknown as well.
  const Case cases[] = {
      {u"Line1.PLC1.Tank.Level", false, S_OK,
       "Line1/Line1.PLC1/Line1.PLC1.Tank/Line1.PLC1.Tank.Level"},
      {u"Line1.PLC1.Status", false, S_OK, "Line1/Line1.PLC1/Line1.PLC1.Status"},
      {u"Line1", false, S_OK, "Line1"},
      {u"line1.plc1.TANK.level", false, S_OK,
       "Line1/Line1.PLC1/Line1.PLC1.Tank/Line1.PLC1.Tank.Level"},
      {u"LINE1.PLC1.K\u00DCHLER", false, S_OK, "Line1/Line1.PLC1/Line1.PLC1.K\u00FChler"},
      {u"Line1.PLC1.Tank.Level", true, S_OK,
       "Line1/Line1.PLC1/Line1.PLC1.Tank/Line1.PLC1.Tank.Level"},
      {u"line1.plc1.TANK.level", true, OPC_E_UNKNOWNITEMID, ""},
      {u"Line1.PLC1.K\u00DChler", true, OPC_E_UNKNOWNITEMID, ""},
      {u"", false, OPC_E_INVALIDITEMID, ""},
      {u".", false, OPC_E_INVALIDITEMID, ""},
      {u"Line1..PLC1", false, OPC_E_INVALIDITEMID, ""},
      {u"Line1.PLC1.", false, OPC_E_INVALIDITEMID, ""},
      {u".Line1", false, OPC_E_INVALIDITEMID, ""},
      {u"Nowhere..x", false, OPC_E_INVALIDITEMID, ""},
      {u"Line1.PLC9", false, OPC_E_UNKNOWNITEMID, ""},
      {u"Line1.PLC1.Tank.Level.Bit0", false, OPC_E_UNKNOWNITEMID, ""},
      {u"Line1.PLC1.Status.x", false, OPC_E_UNKNOWNITEMID, ""},
      {u"Line1 .PLC1", false, OPC_E_UNKNOWNITEMID, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf8(c.id) + (c.case_sensitive ? " (case sensitive)" : ""));
    // Lives for one row, so a case-sensitive row does not affect the next one.
    const CaseFlag flag(c.case_sensitive);
    ItemPath path{line1};  // a failed Resolve must not leave a partial path
    EXPECT_EQ(space.Resolve(c.id, &path), c.result);
    EXPECT_EQ(PathIds(path), c.path);
  }
}

TEST_F(PlantTree, DuplicateNamesAndInvalidAttachmentsAreRefused) {
  // A leaf is refused because of a branch and, in the next line, a branch because of a leaf: the
  // two kinds share one set of names, since both would get the same item ID.
  EXPECT_EQ(space.AddChildLeaf(*plc1, Leaf(u"tank")), OPC_E_DUPLICATENAME);
  EXPECT_EQ(space.AddChildBranch(*plc1, Branch(u"STATUS")), OPC_E_DUPLICATENAME);
  EXPECT_EQ(space.AddChildBranch(*plc1, Branch(u"k\u00DCHLER")), OPC_E_DUPLICATENAME);
  {
    // With the flag on, "tank" and "Tank" are different names and both must stay reachable. After
    // this scope PLC1 holds two children whose names are equal without case, so the rest of the
    // test looks neither of them up.
    const CaseFlag flag(true);
    const auto lower = Leaf(u"tank");
    EXPECT_EQ(space.AddChildLeaf(*plc1, lower), S_OK);
    ItemPath path;
    ASSERT_EQ(space.Resolve(u"Line1.PLC1.tank", &path), S_OK);
    EXPECT_EQ(path.back(), lower);
    ASSERT_EQ(space.Resolve(u"Line1.PLC1.Tank", &path), S_OK);
    EXPECT_EQ(path.back(), tank);
  }

  const std::shared_ptr<Node> loose = Branch(u"Loose");
  struct Case {
    const char* what;
    Node* parent;
    std::shared_ptr<Node> child;
    NodeKind kind;
  };
  // The names used here are free in their target parents, so a refusal cannot come from a
  // duplicate name. The root and `loose` have no parent, which means that a check for an existing
  // parent alone would let their rows through.
  const Case cases[] = {
      {"null child", plc1.get(), nullptr, NodeKind::kBranch},
      {"leaf parent", level.get(), Leaf(u"x"), NodeKind::kLeaf},
      {"leaf added as branch", plc1.get(), Leaf(u"x"), NodeKind::kBranch},
      {"branch added as leaf", plc1.get(), Branch(u"x"), NodeKind::kLeaf},
      {"already attached", loose.get(), tank, NodeKind::kBranch},
      {"beneath itself", tank.get(), line1, NodeKind::kBranch},
      {"the root", loose.get(), space.root(), NodeKind::kBranch},
      {"itself", loose.get(), loose, NodeKind::kBranch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row's kind picks the call, independent of the child's real kind. That is how a leaf gets
    // passed to AddChildBranch and a branch to AddChildLeaf.
    EXPECT_EQ(c.kind == NodeKind::kBranch ? space.AddChildBranch(*c.parent, c.child)
                                          : space.AddChildLeaf(*c.parent, c.child),
              E_INVALIDARG);
  }
  // The refused attempts changed nothing.
  EXPECT_EQ(tank->Parent(), plc1);
  EXPECT_EQ(BrowseIds(space, u""), std::vector<std::string>{"Line1/"});

  EXPECT_EQ(space.RegisterClassRoot(u"T", 1, nullptr), E_INVALIDARG);
  EXPECT_EQ(space.RegisterClassRoot(u"T", 1, level), E_INVALIDARG);
  EXPECT_EQ(space.BindToClassRoot(*level, u"T", 1), E_INVALIDARG);
}

TEST_F(PlantTree, DetachAndRemoveAllChildrenKeepClassRoots) {
  const auto tmpl = Branch(u"Template");
  ASSERT_EQ(space.AddChildLeaf(*tmpl, Leaf(u"Count")), S_OK);
  ASSERT_EQ(space.RegisterClassRoot(u"Template1FoldersRoot", 3, tmpl), S_OK);

  space.Detach(*tank);
  EXPECT_EQ(tank->Parent(), nullptr);
  ItemPath path;
  // Level is still attached to tank, but the path from the root is broken above it, so its old ID
  // is gone.
  EXPECT_EQ(space.Resolve(u"Line1.PLC1.Tank.Level", &path), OPC_E_UNKNOWNITEMID);
  space.Detach(*tank);  // not attached: nothing happens
  // The name is free again where it was.
  EXPECT_EQ(space.AddChildBranch(*plc1, Branch(u"TANK")), S_OK);
  // The second attachment is accepted because Detach cleared the parent. The subtree comes along,
  // so Level is found at once as Line1.Tank.Level.
  ASSERT_EQ(space.AddChildBranch(*line1, tank), S_OK);
  EXPECT_EQ(space.Resolve(u"Line1.Tank.Level", &path), S_OK);

  // line1 must lose its parent link as well as its place in the root's list; otherwise it could
  // not be attached again.
  space.RemoveAllChildren();
  EXPECT_EQ(BrowseIds(space, u""), std::vector<std::string>{});
  EXPECT_EQ(line1->Parent(), nullptr);
  EXPECT_EQ(space.Resolve(u"Line1", &path), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(space.FindClassRoot(u"Template1FoldersRoot", 3), tmpl);

  // A device of the next load still finds the template.
  const auto plc2 = Branch(u"PLC2");
  ASSERT_EQ(space.AddChildBranch(*space.root(), plc2), S_OK);
  ASSERT_EQ(space.BindToClassRoot(*plc2, u"Template1FoldersRoot", 3), S_OK);
  // PLC2 has no child of its own, so Count can be found only through the binding to the class root
  // that survived the removal.
  EXPECT_EQ(space.Resolve(u"PLC2.Count", &path), S_OK);
}

// Two templates: template 1 holds folder F (leaf X) and leaf Y; template 2 holds leaf Z.
class TemplateTree : public PlantTree {
 protected:
  // The plant comes first, then Line2.PLC2 beside it. t1 and t2 are filled but never attached to
  // the root. Only t1 is registered here; t2 waits for a test that registers it itself.
  void SetUp() override {
    PlantTree::SetUp();
    ASSERT_EQ(space.AddChildBranch(*space.root(), line2), S_OK);
    ASSERT_EQ(space.AddChildBranch(*line2, plc2), S_OK);
    ASSERT_EQ(space.AddChildBranch(*t1, f), S_OK);
    ASSERT_EQ(space.AddChildLeaf(*f, x), S_OK);
    ASSERT_EQ(space.AddChildLeaf(*t1, y), S_OK);
    ASSERT_EQ(space.AddChildLeaf(*t2, z), S_OK);
    ASSERT_EQ(space.RegisterClassRoot(u"Template1FoldersRoot", 1, t1), S_OK);
  }

  std::shared_ptr<Node> line2 = Branch(u"Line2");
  std::shared_ptr<Node> plc2 = Branch(u"PLC2");
  std::shared_ptr<Node> t1 = Branch(u"T1");
  std::shared_ptr<Node> t2 = Branch(u"T2");
  std::shared_ptr<Node> f = Branch(u"F");
  std::shared_ptr<Node> x = Leaf(u"X");
  std::shared_ptr<Node> y = Leaf(u"Y");
  std::shared_ptr<Node> z = Leaf(u"Z");
};

TEST_F(TemplateTree, BoundTemplateItemsAreReachedThroughEachDevice) {
  ASSERT_EQ(space.BindToClassRoot(*plc1, u"Template1FoldersRoot", 1), S_OK);
  // Bound before the template is registered: looked up when used.
  ASSERT_EQ(space.BindToClassRoot(*plc2, u"Template2FoldersRoot", 7), S_OK);
  ItemPath path;
  EXPECT_EQ(space.Resolve(u"Line2.PLC2.Z", &path), OPC_E_UNKNOWNITEMID);
  // Registers t1, not t2, under the second pair, so both devices now show the same nodes. PLC2 was
  // bound earlier and needs no new binding.
  ASSERT_EQ(space.RegisterClassRoot(u"Template2FoldersRoot", 7, t1), S_OK);

  // The same template nodes, each reached through its own device.
  ASSERT_EQ(space.Resolve(u"Line1.PLC1.F.X", &path), S_OK);
  EXPECT_EQ(PathIds(path), "Line1/Line1.PLC1/Line1.PLC1.F/Line1.PLC1.F.X");
  // X is one shared node, so its own Parent() cannot tell which device a client came through. The
  // path can: its second entry is the device.
  EXPECT_EQ(path[1], plc1);
  EXPECT_EQ(path.back(), x);
  ASSERT_EQ(space.Resolve(u"Line2.PLC2.f.x", &path), S_OK);
  EXPECT_EQ(PathIds(path), "Line2/Line2.PLC2/Line2.PLC2.F/Line2.PLC2.F.X");
  EXPECT_EQ(path[1], plc2);
  EXPECT_EQ(path.back(), x);
  EXPECT_EQ(space.Resolve(u"Line1.PLC1.Y", &path), S_OK);
  EXPECT_EQ(path.back(), y);
  // The template's own item IDs are not under the root.
  EXPECT_EQ(space.Resolve(u"F.X", &path), OPC_E_UNKNOWNITEMID);

  // Registering the pair again replaces the class root; binding again replaces the binding.
  ASSERT_EQ(space.RegisterClassRoot(u"Template2FoldersRoot", 7, t2), S_OK);
  // PLC2 was not bound again. F.X disappears and Z appears merely because the pair now leads to
  // t2.
  EXPECT_EQ(space.Resolve(u"Line2.PLC2.F.X", &path), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(space.Resolve(u"Line2.PLC2.Z", &path), S_OK);
  ASSERT_EQ(space.BindToClassRoot(*plc1, u"Template2FoldersRoot", 7), S_OK);
  EXPECT_EQ(space.Resolve(u"Line1.PLC1.F.X", &path), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(space.Resolve(u"Line1.PLC1.Z", &path), S_OK);
  // The same name with another ID is another class root.
  ASSERT_EQ(space.BindToClassRoot(*plc1, u"Template2FoldersRoot", 8), S_OK);
  EXPECT_EQ(space.Resolve(u"Line1.PLC1.Z", &path), OPC_E_UNKNOWNITEMID);
}

TEST_F(TemplateTree, BrowseListsOwnThenTemplateChildrenByKind) {
  ASSERT_EQ(space.BindToClassRoot(*plc1, u"Template1FoldersRoot", 1), S_OK);
  // An own child hides the template's child of the same name.
  const auto own_y = Leaf(u"y");
  ASSERT_EQ(space.AddChildLeaf(*plc1, own_y), S_OK);

  // Own branches Tank and Kühler come first, then the template's F, then own leaves Status and y.
  // The template's Y is missing because it equals y without case. The IDs use the stored
  // "Line1.PLC1", not the spelling in the request.
  EXPECT_EQ(BrowseIds(space, u"line1.plc1"),
            (std::vector<std::string>{"Line1.PLC1.Tank/", "Line1.PLC1.K\u00FChler/",
                                      "Line1.PLC1.F/", "Line1.PLC1.Status", "Line1.PLC1.y"}));
  for (const std::string& id : BrowseIds(space, u"line1.plc1")) {
    ItemPath path;
    // Removes the branch marker that BrowseIds added, so that each listed ID can be resolved
    // again. Browse and Resolve have to agree on what is visible.
    const std::string trimmed = id.back() == '/' ? id.substr(0, id.size() - 1) : id;
    EXPECT_EQ(space.Resolve(Utf8ToUtf16(trimmed), &path), S_OK) << id;
  }
  ItemPath path;
  ASSERT_EQ(space.Resolve(u"Line1.PLC1.Y", &path), S_OK);
  EXPECT_EQ(path.back(), own_y);

  EXPECT_EQ(BrowseIds(space, u""), (std::vector<std::string>{"Line1/", "Line2/"}));
  EXPECT_EQ(BrowseIds(space, u"Line1.PLC1.F"), std::vector<std::string>{"Line1.PLC1.F.X"});
  std::vector<AddressSpace::Entry> entries;
  // An existing leaf gives a different error from an unknown ID: the node is found but cannot have
  // children.
  EXPECT_EQ(space.Browse(u"Line1.PLC1.Status", &entries), E_INVALIDARG);
  EXPECT_EQ(space.Browse(u"Line1.PLC9", &entries), OPC_E_UNKNOWNITEMID);
  EXPECT_EQ(space.Browse(u"Line1..PLC1", &entries), OPC_E_INVALIDITEMID);
}

TEST_F(TemplateTree, WalkIsPreOrderInBrowseOrderAndEndsOnSelfBoundTemplates) {
  ASSERT_EQ(space.BindToClassRoot(*plc2, u"Template1FoldersRoot", 1), S_OK);
  // Tank is followed by its Level before its sibling Kühler appears. PLC1 is not bound in this
  // test, so F and Y show up beneath PLC2 alone.
  EXPECT_EQ(WalkIds(space), (std::vector<std::string>{
                                "Line1", "Line1.PLC1", "Line1.PLC1.Tank", "Line1.PLC1.Tank.Level",
                                "Line1.PLC1.K\u00FChler", "Line1.PLC1.Status", "Line2",
                                "Line2.PLC2", "Line2.PLC2.F", "Line2.PLC2.F.X", "Line2.PLC2.Y"}));

  // The template's folder is bound to the template itself: each path shows it once.
  ASSERT_EQ(space.BindToClassRoot(*f, u"Template1FoldersRoot", 1), S_OK);
  space.Detach(*line1);
  const std::vector<std::string> ids = WalkIds(space);
  EXPECT_EQ(ids, (std::vector<std::string>{"Line2", "Line2.PLC2", "Line2.PLC2.F", "Line2.PLC2.F.X",
                                           "Line2.PLC2.Y"}));
  // Deeper IDs through the cycle still resolve.
  ItemPath path;
  // Resolve needs no such cut-off, since each step uses up one part of the ID. The first F comes
  // from PLC2's class root, the next two and Y from F's own binding to t1.
  ASSERT_EQ(space.Resolve(u"Line2.PLC2.F.F.F.Y", &path), S_OK);
  EXPECT_EQ(path.back(), y);
}

TEST(AddressSpace, MoveChildrenKeepsOrderAfterTheTargetsOwn) {
  AddressSpace space;
  const auto from = Branch(u"Old");
  const auto to = Branch(u"New");
  ASSERT_EQ(space.AddChildBranch(*space.root(), from), S_OK);
  ASSERT_EQ(space.AddChildBranch(*space.root(), to), S_OK);
  // Leaves and branches are added alternately (l1, b1, l2, b2). The expected result therefore
  // shows that order is kept within a kind, while branches are listed before leaves.
  ASSERT_EQ(space.AddChildLeaf(*from, Leaf(u"l1")), S_OK);
  ASSERT_EQ(space.AddChildBranch(*from, Branch(u"b1")), S_OK);
  ASSERT_EQ(space.AddChildLeaf(*from, Leaf(u"l2")), S_OK);
  ASSERT_EQ(space.AddChildBranch(*from, Branch(u"b2")), S_OK);
  ASSERT_EQ(space.AddChildLeaf(*to, Leaf(u"own_leaf")), S_OK);
  ASSERT_EQ(space.AddChildBranch(*to, Branch(u"own_branch")), S_OK);

  // A name clash moves nothing.
  const auto clash = Leaf(u"B1");
  ASSERT_EQ(space.AddChildLeaf(*to, clash), S_OK);
  EXPECT_EQ(space.MoveChildren(*from, *to), OPC_E_DUPLICATENAME);
  EXPECT_EQ(BrowseIds(space, u"Old").size(), 4u);
  space.Detach(*clash);

  ASSERT_EQ(space.MoveChildren(*from, *to), S_OK);
  EXPECT_EQ(BrowseIds(space, u"Old"), std::vector<std::string>{});
  EXPECT_EQ(BrowseIds(space, u"New"),
            (std::vector<std::string>{"New.own_branch/", "New.b1/", "New.b2/", "New.own_leaf",
                                      "New.l1", "New.l2"}));
  ItemPath path;
  // path.back() is b2 from here on and serves as the handle for the checks below, so `path` must
  // not be resolved again before them.
  ASSERT_EQ(space.Resolve(u"New.b2", &path), S_OK);
  EXPECT_EQ(path.back()->Parent(), to);

  // Into its own subtree, or with a leaf: refused.
  const auto inner = Branch(u"Inner");
  ASSERT_EQ(space.AddChildBranch(*path.back(), inner), S_OK);
  // inner is a grandchild of `to` and b2 in the next line a direct child, so the cycle check has
  // to climb more than one level.
  EXPECT_EQ(space.MoveChildren(*to, *inner), E_INVALIDARG);
  EXPECT_EQ(space.MoveChildren(*to, *path.back()), E_INVALIDARG);
  EXPECT_EQ(space.MoveChildren(*to, *Leaf(u"x")), E_INVALIDARG);
  EXPECT_EQ(space.MoveChildren(*to, *to), S_OK);
  // Still six: inner was added beneath b2 and is no direct child of New.
  EXPECT_EQ(BrowseIds(space, u"New").size(), 6u);
}

// Returns a fixed result from the completion step, so that both outcomes of FinishNode can be
// provoked. The probes are local objects that are never attached, which works because FinishNode
// takes a reference.
class FinishProbe : public Node {
 public:
  explicit FinishProbe(HResult result) : Node(NodeKind::kLeaf), result_(result) {}
  HResult OnFinish() override { return result_; }

 private:
  const HResult result_;
};

TEST(AddressSpace, FinishNodeMarksOnlyASuccessfulCompletion) {
  AddressSpace space;
  FinishProbe good(S_OK);
  FinishProbe bad(E_FAIL);
  EXPECT_EQ(space.FinishNode(good), S_OK);
  EXPECT_TRUE(good.finished());
  EXPECT_EQ(space.FinishNode(bad), E_FAIL);
  EXPECT_FALSE(bad.finished());

  // A plain node describes no item and carries no setting.
  ItemDefinition definition;
  Variant value;
  EXPECT_EQ(good.Describe({}, &definition), E_FAIL);
  EXPECT_EQ(Branch(u"Port")->ReadSetting(u"BaudRate", &value), E_INVALIDARG);
}

// Readers resolve, browse and walk while a writer attaches, moves and detaches nodes: every
// answer is one the tree had at some moment.
TEST(AddressSpace, ReadersSeeConsistentTreesWhileItChanges) {
  AddressSpace space;
  const auto line = Branch(u"Line1");
  const auto stable = Leaf(u"Level");
  ASSERT_EQ(space.AddChildBranch(*space.root(), line), S_OK);
  ASSERT_EQ(space.AddChildLeaf(*line, stable), S_OK);
  const auto tmpl = Branch(u"T");
  ASSERT_EQ(space.AddChildLeaf(*tmpl, Leaf(u"FromTemplate")), S_OK);
  ASSERT_EQ(space.RegisterClassRoot(u"T", 1, tmpl), S_OK);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  const auto reader = [&] {
    // Declared inside the lambda, so each reader thread fills its own buffers. What the threads
    // share is the space, the constant leaf and the two atomics.
    ItemPath path;
    std::vector<AddressSpace::Entry> entries;
    while (!done.load()) {
      if (space.Resolve(u"Line1.Level", &path) != S_OK || path.back() != stable) ++failures;
      // Churn exists for only part of each round, so found and unknown are both right answers. A
      // failure is any other code, or a success whose path does not spell the requested ID.
      const HResult hr = space.Resolve(u"Line1.Churn.FromTemplate", &path);
      if (hr == S_OK ? AddressSpace::JoinItemId(path) != u"Line1.Churn.FromTemplate"
                     : hr != OPC_E_UNKNOWNITEMID) {
        ++failures;
      }
      // Level is never detached from Line1, so an empty list would mean a torn read.
      if (space.Browse(u"Line1", &entries) != S_OK || entries.empty()) ++failures;
      space.Walk([&](const ItemPath& walked) {
        if (walked.back()->name().empty()) ++failures;
      });
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(reader);

  for (int i = 0; i < 300; ++i) {
    auto churn = Branch(u"Churn");
    auto renamed = Branch(u"Churn2");
    // The leaf and the binding are set before the branch is attached, so readers never meet a
    // half-built Churn. These are EXPECTs because an ASSERT would return with the reader threads
    // still joinable, and destroying those ends the process.
    EXPECT_EQ(space.AddChildLeaf(*churn, Leaf(u"Own")), S_OK);
    EXPECT_EQ(space.BindToClassRoot(*churn, u"T", 1), S_OK);
    EXPECT_EQ(space.AddChildBranch(*line, churn), S_OK);
    EXPECT_EQ(space.AddChildBranch(*line, renamed), S_OK);
    EXPECT_EQ(space.MoveChildren(*churn, *renamed), S_OK);
    // Both branches have to go before the next round, which attaches new ones under the same names
    // and would otherwise get OPC_E_DUPLICATENAME.
    space.Detach(*churn);
    space.Detach(*renamed);
  }
  // Set before the joins, since the readers loop until they see it.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace t35
