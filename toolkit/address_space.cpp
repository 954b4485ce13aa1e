/*
 * Keeps a tree of named nodes and turns dotted item IDs into node paths and back. A branch owns
 * its children in two lists plus a name hash index, and the three must change together. A branch
 * may also be bound to a class root, whose children then appear beneath it without being copied.
 * Lookups and browsing share that rule: own children come first, then inherited ones. Changes hold
 * tree_mu_ exclusively and lookups hold it shared, while the private helpers expect the caller to
 * hold it already.
 */
#include "toolkit/address_space.h"

#include <algorithm>
#include <mutex>

#include "toolkit/settings_record.h"

namespace t35 {

namespace {

// A node name containing this character could not be reached through an item ID, because
// ResolveLocked splits at it.
constexpr char16_t kItemIdSeparator = u'.';

using NodeList = std::vector<std::shared_ptr<Node>>;

}  // namespace

AddressSpace::AddressSpace() : root_(std::make_shared<Node>(NodeKind::kBranch)) {
  root_->set_owner(this);
}

// --- Helpers that run under the tree lock (either mode) ---

std::shared_ptr<Node> AddressSpace::ClassOf(const Node& branch) const {
  // The binding is a stored key looked up afresh here, so a branch may be bound before its class
  // is registered. An unregistered class simply contributes no children.
  if (!branch.bound_) return nullptr;
  const auto it = class_roots_.find(ClassKeyView(branch.class_name_, branch.class_id_));
  return it == class_roots_.end() ? nullptr : it->second;
}

Node* AddressSpace::FindOwn(const Node& branch, std::u16string_view name) {
  if (!branch.child_index_) return nullptr;
  // Different names can share a hash, so the hash narrows the candidates and NamesEqual decides.
  // Names that compare equal must therefore hash equally.
  const auto [first, last] = branch.child_index_->equal_range(NameHash(name));
  for (auto it = first; it != last; ++it) {
    if (NamesEqual(it->second->name(), name)) return it->second;
  }
  return nullptr;
}

// The index holds raw pointers, so a child must leave it before the owning list lets go of the
// child.
void AddressSpace::Index(Node& parent, Node& child) {
  if (!parent.child_index_) {
    parent.child_index_ = std::make_unique<std::unordered_multimap<std::size_t, Node*>>();
  }
  parent.child_index_->emplace(NameHash(child.name()), &child);
}

// Requires a child that was indexed under its present name: a changed name would hash elsewhere
// and leave a stale pointer behind.
void AddressSpace::Unindex(Node& parent, const Node& child) {
  const auto [first, last] = parent.child_index_->equal_range(NameHash(child.name()));
  for (auto it = first; it != last; ++it) {
    if (it->second == &child) {
      parent.child_index_->erase(it);
      return;
    }
  }
}

// Inheritance goes one level here: the class root's own children are searched, but not a class
// that the class root itself is bound to.
std::shared_ptr<Node> AddressSpace::FindChild(const Node& branch, std::u16string_view name) const {
  Node* found = FindOwn(branch, name);
  if (found == nullptr) {
    const std::shared_ptr<Node> class_root = ClassOf(branch);
    if (class_root) found = FindOwn(*class_root, name);
  }
  return found == nullptr ? nullptr : found->shared_from_this();
}

// --- Changes ---

void AddressSpace::RemoveAllChildren() {
  std::unique_lock lock(tree_mu_);
  // A node someone else still holds must lose its parent link, or AddChild would refuse to attach
  // it again. Subtrees stay intact and class registrations remain.
  for (const auto& child : root_->branches_) child->parent_.reset();
  for (const auto& child : root_->leaves_) child->parent_.reset();
  root_->branches_.clear();
  root_->leaves_.clear();
  root_->child_index_.reset();
}

HResult AddressSpace::RegisterClassRoot(std::u16string_view name, std::int32_t id,
                                        std::shared_ptr<Node> node) {
  if (!node || !node->is_branch()) return E_INVALIDARG;
  std::unique_lock lock(tree_mu_);
  // Registering the same name and id again replaces the earlier root, and bound branches see the
  // new one at their next lookup.
  class_roots_.insert_or_assign({NameKey(name), id}, std::move(node));
  return S_OK;
}

HResult AddressSpace::UnregisterClassRoot(std::u16string_view name, std::int32_t id) {
  std::unique_lock lock(tree_mu_);
  return class_roots_.erase({NameKey(name), id}) > 0 ? S_OK : S_FALSE;
}

HResult AddressSpace::BindToClassRoot(Node& node, std::u16string_view name, std::int32_t id) {
  if (!node.is_branch()) return E_INVALIDARG;
  std::unique_lock lock(tree_mu_);
  node.bound_ = true;
  node.class_name_ = NameKey(name);
  node.class_id_ = id;
  return S_OK;
}

// The duplicate check covers own children only, so a child may take the name of an inherited one
// and hide it.
HResult AddressSpace::AddChild(Node& parent, std::shared_ptr<Node> child, NodeKind kind) {
  if (!child || !parent.is_branch() || child->kind() != kind || child == root_) {
    return E_INVALIDARG;
  }
  std::unique_lock lock(tree_mu_);
  if (!child->parent_.expired()) return E_INVALIDARG;
  // Attaching a node beneath itself would make the tree a cycle.
  for (const Node* up = &parent; up != nullptr; up = up->parent_.lock().get()) {
    if (up == child.get()) return E_INVALIDARG;
  }
  if (FindOwn(parent, child->name()) != nullptr) return OPC_E_DUPLICATENAME;
  child->parent_ = parent.weak_from_this();
  // Must precede the push_back below, which moves `child` and leaves it null.
  Index(parent, *child);
  (kind == NodeKind::kBranch ? parent.branches_ : parent.leaves_).push_back(std::move(child));
  return S_OK;
}

HResult AddressSpace::AddChildBranch(Node& parent, std::shared_ptr<Node> child) {
  return AddChild(parent, std::move(child), NodeKind::kBranch);
}

HResult AddressSpace::AddChildLeaf(Node& parent, std::shared_ptr<Node> child) {
  return AddChild(parent, std::move(child), NodeKind::kLeaf);
}

void AddressSpace::Detach(Node& node) {
  std::unique_lock lock(tree_mu_);
  // Holding the parent here keeps its lists and index alive until the function ends. A node
  // without a parent is left as it is.
  const std::shared_ptr<Node> parent = node.parent_.lock();
  if (!parent) return;
  NodeList& siblings = node.is_branch() ? parent->branches_ : parent->leaves_;
  const auto it =
      std::find_if(siblings.begin(), siblings.end(),
                   [&node](const std::shared_ptr<Node>& n) { return n.get() == &node; });
  Unindex(*parent, node);
  node.parent_.reset();
  // Last: the parent's reference may be the one that keeps `node` alive.
  if (it != siblings.end()) siblings.erase(it);
}

// Both checks finish before anything changes, so a refused move leaves the two branches as they
// were.
HResult AddressSpace::MoveChildren(Node& from, Node& to) {
  if (!from.is_branch() || !to.is_branch()) return E_INVALIDARG;
  if (&from == &to) return S_OK;
  std::unique_lock lock(tree_mu_);
  // A child of `from` that is `to` or above it would end up beneath itself.
  for (const Node* up = &to; up != nullptr; up = up->parent_.lock().get()) {
    // With `from` = A and `to` = A.B.C, the climb passes C, then finds that B's parent is A and
    // refuses.
    if (up->parent_.lock().get() == &from) return E_INVALIDARG;
  }
  for (const NodeList* moving : {&from.branches_, &from.leaves_}) {
    for (const auto& child : *moving) {
      if (FindOwn(to, child->name()) != nullptr) return OPC_E_DUPLICATENAME;
    }
  }
  const std::weak_ptr<Node> new_parent = to.weak_from_this();
  for (auto& child : from.branches_) {
    child->parent_ = new_parent;
    Index(to, *child);
    to.branches_.push_back(std::move(child));
  }
  for (auto& child : from.leaves_) {
    child->parent_ = new_parent;
    Index(to, *child);
    to.leaves_.push_back(std::move(child));
  }
  // The moves above left null pointers in these lists, so they must be emptied before the lock is
  // released.
  from.branches_.clear();
  from.leaves_.clear();
  from.child_index_.reset();
  return S_OK;
}

HResult AddressSpace::FinishNode(Node& node) {
  std::unique_lock lock(tree_mu_);
  // OnFinish runs under the exclusive lock, so an override must not call back into methods that
  // take it. A failure leaves finished_ unchanged.
  const HResult hr = node.OnFinish();
  if (Succeeded(hr)) node.finished_ = true;
  return hr;
}

// --- Lookups ---

std::shared_ptr<Node> AddressSpace::FindClassRoot(std::u16string_view name, std::int32_t id) const {
  std::shared_lock lock(tree_mu_);
  const std::u16string key = NameKey(name);
  const auto it = class_roots_.find(ClassKeyView(key, id));
  return it == class_roots_.end() ? nullptr : it->second;
}

HResult AddressSpace::ResolveLocked(std::u16string_view item_id, ItemPath* path) const {
  path->clear();
  if (item_id.empty()) return OPC_E_INVALIDITEMID;
  std::shared_ptr<Node> at = root_;
  std::size_t begin = 0;
  while (true) {
    // With no further separator, find returns npos and min turns it into the length. "A.B" gives
    // parts at 0 to 1 and 2 to 3; "A." gives an empty last part and is invalid.
    const std::size_t end = std::min(item_id.find(kItemIdSeparator, begin), item_id.size());
    const std::u16string_view part = item_id.substr(begin, end - begin);
    if (part.empty()) {
      path->clear();
      return OPC_E_INVALIDITEMID;
    }
    // A leaf followed by more parts becomes null here and ends as an unknown ID.
    if (at) at = at->is_branch() ? FindChild(*at, part) : nullptr;
    // Keep checking the remaining parts: an empty one makes the ID invalid, not unknown.
    if (at) path->push_back(at);
    if (end == item_id.size()) break;
    begin = end + 1;
  }
  if (!at) {
    path->clear();
    return OPC_E_UNKNOWNITEMID;
  }
  return S_OK;
}

HResult AddressSpace::Resolve(std::u16string_view item_id, ItemPath* path) const {
  std::shared_lock lock(tree_mu_);
  return ResolveLocked(item_id, path);
}

std::u16string AddressSpace::JoinItemId(const ItemPath& path) {
  std::u16string id;
  for (const auto& node : path) {
    // Compares element addresses to spot the first one, so the loop variable must stay a
    // reference.
    if (&node != &path.front()) id.push_back(kItemIdSeparator);
    id += node->name();
  }
  return id;
}

// The order is own branches, inherited branches, own leaves, inherited leaves. A null second field
// marks an own child. The raw class pointer stays valid because class_roots_ holds the root while
// the tree lock is held.
void AddressSpace::ChildrenInBrowseOrder(const Node& branch, std::vector<Child>* children) const {
  children->clear();
  const std::shared_ptr<Node> class_root = ClassOf(branch);
  const auto add_own = [&](const NodeList& own) {
    for (const auto& node : own) children->push_back({node, nullptr});
  };
  // A class child whose name an own child already has is hidden by it: Resolve finds the own one.
  const auto add_inherited = [&](const NodeList& inherited) {
    for (const auto& node : inherited) {
      if (FindOwn(branch, node->name()) == nullptr) children->push_back({node, class_root.get()});
    }
  };
  add_own(branch.branches_);
  if (class_root) add_inherited(class_root->branches_);
  add_own(branch.leaves_);
  if (class_root) add_inherited(class_root->leaves_);
}

HResult AddressSpace::Browse(std::u16string_view branch_id, std::vector<Entry>* children) const {
  children->clear();
  std::shared_lock lock(tree_mu_);
  ItemPath path;
  std::shared_ptr<Node> branch = root_;
  if (!branch_id.empty()) {
    const HResult hr = ResolveLocked(branch_id, &path);
    if (Failed(hr)) return hr;
    branch = path.back();
  }
  if (!branch->is_branch()) return E_INVALIDARG;
  std::vector<Child> nodes;
  ChildrenInBrowseOrder(*branch, &nodes);
  // The root is not part of any path, so its children get "A" rather than ".A". Inherited children
  // get IDs under the bound branch, not under their class root.
  const std::u16string prefix =
      path.empty() ? std::u16string() : JoinItemId(path) + kItemIdSeparator;
  children->reserve(nodes.size());
  for (auto& child : nodes) {
    Entry entry;
    entry.name = child.node->name();
    entry.item_id = prefix + entry.name;
    entry.kind = child.node->kind();
    entry.node = std::move(child.node);
    children->push_back(std::move(entry));
  }
  return S_OK;
}

// The visitor runs under the shared lock and must not call methods that lock the tree. The path is
// reused between calls, so it must be copied to be kept.
void AddressSpace::Walk(const std::function<void(const ItemPath& path)>& visit) const {
  std::shared_lock lock(tree_mu_);
  ItemPath path;
  std::vector<const Node*> open_classes;
  WalkLocked(*root_, visit, &path, &open_classes);
}

void AddressSpace::WalkLocked(const Node& branch,
                              const std::function<void(const ItemPath& path)>& visit,
                              ItemPath* path, std::vector<const Node*>* open_classes) const {
  std::vector<Child> children;
  ChildrenInBrowseOrder(branch, &children);
  for (const auto& child : children) {
    // If class C holds branch B bound to C, and N is bound to C, the walk visits N and N.B, then
    // skips C's children beneath N.B.
    const bool open = child.from_class != nullptr &&
                      std::find(open_classes->begin(), open_classes->end(), child.from_class) !=
                          open_classes->end();
    // A class root already being walked on this path is not entered again: it is bound beneath
    // itself, and walking it would never end.
    if (open) continue;
    path->push_back(child.node);
    visit(*path);
    if (child.node->is_branch()) {
      if (child.from_class != nullptr) open_classes->push_back(child.from_class);
      WalkLocked(*child.node, visit, path, open_classes);
      // Closing the class after the descent lets sibling branches bound to the same class be
      // walked in full.
      if (child.from_class != nullptr) open_classes->pop_back();
    }
    path->pop_back();
  }
}

}  // namespace t35
