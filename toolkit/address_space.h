// The engine's address space: a tree of branches and leaves below one root, class roots
// registered by name and ID (subtrees that are not under the root), and branches bound to a
// class root so that its branches and leaves appear beneath them as well. Clients name a node by
// its item ID: the names on its path below the root joined with "." (Line1.PLC1.Tank.Level).
// Names compare by the process-wide case flag (NamesEqual).
//
// Threads: every call is thread-safe. One tree lock (a shared mutex) guards the links of all
// nodes: changes take it exclusively for the duration of one call, lookups and browsing take it
// shared. Nothing else is locked while it is held, and the product's node answers run under it
// (they must not call back into the AddressSpace). Lock order: the tree lock is taken before a
// tag's lock and the scanner's locks, never while holding them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hresult.h"
#include "toolkit/node.h"

namespace t35 {

class AddressSpace {
 public:
  AddressSpace();
  AddressSpace(const AddressSpace&) = delete;
  AddressSpace& operator=(const AddressSpace&) = delete;

  // The root branch: empty name, never attached. Its children are the first level of item IDs.
  std::shared_ptr<Node> root() const { return root_; }

  // --- Changes (tree lock exclusive) ---

  // Detaches every child of the root with its subtree. Class roots stay registered.
  void RemoveAllChildren();
  // Registers `node` (a branch) as the class root (name, id), replacing an earlier registration
  // of the same pair. E_INVALIDARG for a null node or a leaf.
  HResult RegisterClassRoot(std::u16string_view name, std::int32_t id, std::shared_ptr<Node> node);
  // Drops the registration (name, id): branches bound to it show nothing until it is
  // registered again. S_OK, or S_FALSE when nothing was registered under that pair.
  HResult UnregisterClassRoot(std::u16string_view name, std::int32_t id);
  // Binds the branch `node` to the class root (name, id): its branches and leaves then appear
  // beneath `node`, after its own. The class root is looked up when the tree is walked, so it
  // may be registered later; while none is registered under that pair the binding shows
  // nothing. Binding again replaces the binding. E_INVALIDARG for a leaf.
  HResult BindToClassRoot(Node& node, std::u16string_view name, std::int32_t id);
  // Attaches `child` (a branch, or a leaf) as the last child of the branch `parent`.
  //   S_OK
  //   E_INVALIDARG         null child, parent is a leaf, wrong kind, or child already attached
  //   OPC_E_DUPLICATENAME  a child of `parent` of either kind already has an equal name (two
  //                        nodes would share one item ID)
  HResult AddChildBranch(Node& parent, std::shared_ptr<Node> child);
  HResult AddChildLeaf(Node& parent, std::shared_ptr<Node> child);
  // Detaches `node` with its subtree from its parent (nothing when it is not attached).
  void Detach(Node& node);
  // Moves the child branches, then the child leaves, of `from` to the end of `to`'s children,
  // in their order (the rename of a repeated row ID).
  //   S_OK                 also when `from` is `to` (nothing moves)
  //   E_INVALIDARG         either is a leaf, or `to` lies beneath `from` (a cycle); nothing moves
  //   OPC_E_DUPLICATENAME  a child of `from` has the name of a child of `to`; nothing moves
  HResult MoveChildren(Node& from, Node& to);
  // The node's completion step (Node::OnFinish) after all its properties are set, under the
  // tree lock (exclusive); marks it finished when OnFinish succeeds. Returns OnFinish's result.
  HResult FinishNode(Node& node);

  // --- Lookups (tree lock shared) ---

  // The class root registered as (name, id), or null.
  std::shared_ptr<Node> FindClassRoot(std::u16string_view name, std::int32_t id) const;
  // Splits `item_id` at "." and walks down from the root; at each branch its own children are
  // searched before those of its class root.
  //   S_OK                 `path` holds the nodes from the first level down to the found node
  //   OPC_E_INVALIDITEMID  empty ID, or an empty part ("Line1..PLC1", a trailing ".")
  //   OPC_E_UNKNOWNITEMID  no node has that ID (a part names a leaf's child, or nothing)
  HResult Resolve(std::u16string_view item_id, ItemPath* path) const;
  // The names of `path` joined with ".".
  static std::u16string JoinItemId(const ItemPath& path);

  struct Entry {
    std::u16string name;
    std::u16string item_id;
    NodeKind kind = NodeKind::kLeaf;
    std::shared_ptr<Node> node;
  };
  // The children of the branch `branch_id` ("" is the root): its own branches, the class
  // root's branches, its own leaves, then the class root's leaves. A class child with the name of
  // an own child is left out: that item ID names the own child.
  //   S_OK, OPC_E_UNKNOWNITEMID / OPC_E_INVALIDITEMID as Resolve, E_INVALIDARG for a leaf.
  HResult Browse(std::u16string_view branch_id, std::vector<Entry>* children) const;
  // Walks the whole tree below the root depth-first in browse order, calling `visit` with each
  // node's path (pre-order). A class root bound beneath itself is walked once per path, never
  // into a cycle: the children of a class root already being walked on the current path are
  // left out there. Runs under the shared tree lock: `visit` must not change the tree.
  void Walk(const std::function<void(const ItemPath& path)>& visit) const;

  // The tree lock, for callers that need several lookups to see one state.
  std::shared_mutex& tree_lock() const { return tree_mu_; }

 private:
  // A child in browse order; from_class is the class root it is shown from (null: own child).
  struct Child {
    std::shared_ptr<Node> node;
    const Node* from_class = nullptr;
  };

  // The helpers below run with the tree lock held (either mode).
  // The class root `branch` is bound to, when one is registered under its pair.
  std::shared_ptr<Node> ClassOf(const Node& branch) const;
  // The own child of `branch` named `name`, through its name index.
  static Node* FindOwn(const Node& branch, std::u16string_view name);
  static void Index(Node& parent, Node& child);
  static void Unindex(Node& parent, const Node& child);
  // The child of `branch` named `name`: its own children first, then its class root's.
  std::shared_ptr<Node> FindChild(const Node& branch, std::u16string_view name) const;
  void ChildrenInBrowseOrder(const Node& branch, std::vector<Child>* children) const;
  HResult ResolveLocked(std::u16string_view item_id, ItemPath* path) const;
  // `open_classes`: the class roots whose children are being walked on the current path.
  void WalkLocked(const Node& branch, const std::function<void(const ItemPath& path)>& visit,
                  ItemPath* path, std::vector<const Node*>* open_classes) const;
  HResult AddChild(Node& parent, std::shared_ptr<Node> child, NodeKind kind);

  mutable std::shared_mutex tree_mu_;
  const std::shared_ptr<Node> root_;
  // guarded by tree_mu_
  // Keyed by (NameKey of the name, ID); looked up by view, without copying the name.
  using ClassKeyView = std::pair<std::u16string_view, std::int32_t>;
  struct ClassKeyLess {
    using is_transparent = void;
    bool operator()(ClassKeyView a, ClassKeyView b) const { return a < b; }
  };
  std::map<std::pair<std::u16string, std::int32_t>, std::shared_ptr<Node>, ClassKeyLess>
      class_roots_;
};

}  // namespace t35
