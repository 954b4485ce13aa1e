/*
 * Registers categories, condition names, conditions and source areas, and passes events on to
 * subscriptions. A category must be registered before the events and condition names that refer to
 * it, and a condition name before the conditions that use it. Simple and tracking events are
 * checked in PublishEvent, condition events come from the conditions themselves, and both end in
 * Publish. mu_ guards the registry and subs_mu_ the subscription list. Methods of conditions are
 * called after mu_ is released, because a condition publishes with its own lock held and Publish
 * then takes mu_.
 */
#include "toolkit/event_server.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "toolkit/event_areas.h"
#include "toolkit/server_condition.h"
#include "toolkit/server_subscription.h"
#include "toolkit/settings_record.h"

namespace t35 {

namespace {

bool ValidSeverity(std::uint32_t severity) {
  return severity >= kMinSeverity && severity <= kMaxSeverity;
}

bool OneEventType(std::uint32_t type) {
  return type == kSimpleEvent || type == kTrackingEvent || type == kConditionEvent;
}

}  // namespace

// Holds the shared state and is the object that others call back: conditions publish through
// ConditionSink, and subscriptions can ask for categories and retained events through
// SubscriptionHost. Conditions are given a plain pointer to it, so they must be detached before it
// is destroyed.
class EventServer::Impl final : public ConditionSink, public SubscriptionHost {
 public:
  Impl(TaskPool& pool, TimerQueue& timers, Clock& clock)
      : pool_(pool), timers_(timers), clock_(clock) {}

  // ConditionSink: called with the condition's lock held.
  void Publish(const EventNotification& n) override {
    std::vector<std::u16string> areas;
    {
      // The areas are looked up for each event, so moving a source affects only the events
      // published after the move.
      std::scoped_lock lock(mu_);
      areas = areas_.AreasAbove(n.source);
    }
    std::vector<std::shared_ptr<ServerSubscription>> subscriptions;
    {
      std::scoped_lock lock(subs_mu_);
      // Offer runs on a copy of the list, without subs_mu_, so a slow subscription does not hold
      // up creation or removal. The shared pointers keep the subscriptions alive, but one removed
      // meanwhile can still be offered this event.
      subscriptions = subs_;
    }
    for (const auto& subscription : subscriptions) subscription->Offer(n, areas);
  }

  // SubscriptionHost.
  bool CategoryRegistered(std::uint32_t id) const override {
    std::scoped_lock lock(mu_);
    return categories_.contains(id);
  }
  std::vector<RetainedEvent> Retained() const override {
    std::vector<std::shared_ptr<ServerCondition>> conditions;
    {
      std::scoped_lock lock(mu_);
      conditions = condition_order_;
    }
    std::vector<RetainedEvent> retained;
    for (const auto& condition : conditions) {
      std::optional<EventNotification> n = condition->RetainedNotification();
      if (!n) continue;
      // Taken only after the condition has answered: asking it under mu_ would reverse the order
      // used by Publish, condition lock first and then mu_, and could deadlock. The areas are
      // therefore the current ones, not those from when the event arose.
      std::scoped_lock lock(mu_);
      retained.push_back(RetainedEvent{std::move(*n), areas_.AreasAbove(condition->source())});
    }
    return retained;
  }

  // The caller must hold mu_. The source is matched by its key, the condition name exactly as
  // written.
  std::shared_ptr<ServerCondition> FindLocked(const std::u16string& source,
                                              const std::u16string& condition) const {
    const auto it = conditions_.find({NameKey(source), condition});
    return it == conditions_.end() ? nullptr : it->second;
  }
  std::shared_ptr<ServerCondition> Find(const std::u16string& source,
                                        const std::u16string& condition) const {
    std::scoped_lock lock(mu_);
    return FindLocked(source, condition);
  }

  HResult PublishEvent(EventNotification n) {
    {
      std::scoped_lock lock(mu_);
      if (shut_down_) return E_FAIL;
      // An event must carry the type its category was registered with: a simple event in a
      // tracking category gives E_INVALIDARG.
      const auto it = categories_.find(n.category);
      if (it == categories_.end() || it->second.event_type != n.event_type ||
          !ValidSeverity(n.severity)) {
        return E_INVALIDARG;
      }
    }
    // Outside the lock, as Publish locks mu_ itself and one thread must not lock a std::mutex
    // twice.
    Publish(n);
    return S_OK;
  }

  struct ConditionName {
    std::u16string name;
    std::vector<std::u16string> sub_conditions;
  };

  TaskPool& pool_;
  TimerQueue& timers_;
  Clock& clock_;

  // The registry: categories, condition names, conditions, areas.
  mutable std::mutex mu_;
  std::map<std::uint32_t, EventCategory> categories_;  // guarded by mu_; nodes never move
  std::vector<std::uint32_t> category_order_;          // guarded by mu_
  std::vector<ConditionName> condition_names_;         // guarded by mu_, in registration order
  std::map<std::uint32_t, std::vector<std::u16string>> names_of_category_;  // guarded by mu_
  // By (source's NameKey, condition name).
  std::map<std::pair<std::u16string, std::u16string>, std::shared_ptr<ServerCondition>>
      conditions_;                                                 // guarded by mu_
  // The same conditions as in conditions_, in order of creation; entries are added to both and
  // never removed.
  std::vector<std::shared_ptr<ServerCondition>> condition_order_;  // guarded by mu_
  EventAreas areas_;                                               // guarded by mu_
  bool shut_down_ = false;                                         // guarded by mu_

  mutable std::mutex subs_mu_;
  std::vector<std::shared_ptr<ServerSubscription>> subs_;  // guarded by subs_mu_
  // Separate from shut_down_ because CreateSubscription tests that flag early, under the other
  // lock, and Shutdown may run in between.
  bool subs_closed_ = false;                               // guarded by subs_mu_
};

EventServer::EventServer(TaskPool& pool, TimerQueue& timers, Clock& clock,
                         std::u16string alarm_message_format)
    : impl_(std::make_unique<Impl>(pool, timers, clock)),
      alarm_message_format_(std::move(alarm_message_format)) {}

// If the owner has already called Shutdown, it runs again: the subscription list is then empty,
// but Detach is called once more on each condition.
EventServer::~EventServer() { Shutdown(); }

HResult EventServer::RegisterCategory(const EventCategory& category) {
  if (!OneEventType(category.event_type)) return E_INVALIDARG;
  for (std::size_t i = 0; i < category.attributes.size(); ++i) {
    for (std::size_t j = i + 1; j < category.attributes.size(); ++j) {
      if (category.attributes[i].id == category.attributes[j].id) return E_INVALIDARG;
    }
  }
  std::scoped_lock lock(impl_->mu_);
  // emplace does not overwrite, so the first registration of an id stands.
  if (!impl_->categories_.emplace(category.id, category).second) return OPC_E_DUPLICATENAME;
  impl_->category_order_.push_back(category.id);
  return S_OK;
}

HResult EventServer::RegisterConditionName(const std::u16string& name,
                                           const std::vector<std::u16string>& sub_conditions,
                                           std::uint32_t category) {
  if (name.empty()) return E_INVALIDARG;
  std::scoped_lock lock(impl_->mu_);
  // With category 0 the name is not listed under a category. An unknown category is refused before
  // the name is added.
  if (category != 0 && !impl_->categories_.contains(category)) return E_INVALIDARG;
  auto& names = impl_->condition_names_;
  auto it = std::find_if(names.begin(), names.end(),
                         [&](const Impl::ConditionName& n) { return n.name == name; });
  if (it == names.end()) {
    names.push_back(Impl::ConditionName{name, {}});
    // push_back may have moved the elements, so the iterator is taken anew.
    it = names.end() - 1;
  }
  // Repeated registration merges: {High} followed by {High, Low} leaves High, Low, in order of
  // first mention.
  for (const std::u16string& sub : sub_conditions) {
    if (std::find(it->sub_conditions.begin(), it->sub_conditions.end(), sub) ==
        it->sub_conditions.end()) {
      it->sub_conditions.push_back(sub);
    }
  }
  if (category != 0) {
    std::vector<std::u16string>& listed = impl_->names_of_category_[category];
    if (std::find(listed.begin(), listed.end(), name) == listed.end()) listed.push_back(name);
  }
  return S_OK;
}

const EventCategory* EventServer::FindCategory(std::uint32_t id) const {
  std::scoped_lock lock(impl_->mu_);
  const auto it = impl_->categories_.find(id);
  // The pointer stays valid after the lock is released, since entries are never erased or changed
  // and map nodes do not move. It must not be used once the server is gone.
  return it == impl_->categories_.end() ? nullptr : &it->second;
}

std::vector<EventCategory> EventServer::Categories(std::uint32_t event_types) const {
  std::scoped_lock lock(impl_->mu_);
  std::vector<EventCategory> found;
  for (std::uint32_t id : impl_->category_order_) {
    const EventCategory& category = impl_->categories_.at(id);
    if ((category.event_type & event_types) != 0) found.push_back(category);
  }
  return found;
}

HResult EventServer::ConditionNames(std::uint32_t category,
                                    std::vector<std::u16string>* names) const {
  if (names == nullptr) return E_INVALIDARG;
  std::scoped_lock lock(impl_->mu_);
  if (!impl_->categories_.contains(category)) return E_INVALIDARG;
  // A registered category without condition names is not an error; it gives an empty list.
  const auto it = impl_->names_of_category_.find(category);
  *names = it == impl_->names_of_category_.end() ? std::vector<std::u16string>() : it->second;
  return S_OK;
}

HResult EventServer::SubConditionNames(const std::u16string& condition,
                                       std::vector<std::u16string>* names) const {
  if (names == nullptr) return E_INVALIDARG;
  std::scoped_lock lock(impl_->mu_);
  const auto& all = impl_->condition_names_;
  const auto it = std::find_if(all.begin(), all.end(),
                               [&](const Impl::ConditionName& n) { return n.name == condition; });
  if (it == all.end()) return E_INVALIDARG;
  *names = it->sub_conditions;
  return S_OK;
}

HResult EventServer::FindOrCreateCondition(const std::u16string& source,
                                           const std::u16string& condition,
                                           std::shared_ptr<EventCondition>* out) {
  if (out == nullptr || source.empty()) return E_INVALIDARG;
  std::scoped_lock lock(impl_->mu_);
  if (impl_->shut_down_) return E_FAIL;
  const auto& names = impl_->condition_names_;
  if (std::none_of(names.begin(), names.end(),
                   [&](const Impl::ConditionName& n) { return n.name == condition; })) {
    return E_INVALIDARG;
  }
  // The slot is inserted only after the checks, so a refused call leaves no null entry behind.
  // Sources with the same NameKey share one condition, which was made with the first spelling.
  std::shared_ptr<ServerCondition>& slot = impl_->conditions_[{NameKey(source), condition}];
  if (slot == nullptr) {
    slot = std::make_shared<ServerCondition>(source, condition, impl_.get());
    impl_->condition_order_.push_back(slot);
    // AddSource would move a source that is already placed, so only an unknown one is put in the
    // root.
    if (!impl_->areas_.HasSource(source)) impl_->areas_.AddSource(source, {});
  }
  *out = slot;
  return S_OK;
}

HResult EventServer::QueryCondition(const std::u16string& source, const std::u16string& condition,
                                    ConditionState* out) const {
  if (out == nullptr) return E_INVALIDARG;
  const std::shared_ptr<ServerCondition> found = impl_->Find(source, condition);
  if (found == nullptr) return E_INVALIDARG;
  *out = found->State();
  return S_OK;
}

std::vector<ConditionState> EventServer::Conditions(bool retained_only) const {
  std::vector<std::shared_ptr<ServerCondition>> conditions;
  {
    std::scoped_lock lock(impl_->mu_);
    conditions = impl_->condition_order_;
  }
  std::vector<ConditionState> states;
  for (const auto& condition : conditions) {
    ConditionState state = condition->State();
    // Only a condition that is both inactive and acknowledged is not retained: one that has
    // cleared still counts until it is acknowledged, and an active one counts even after that.
    const bool retained =
        (state.state & kConditionActive) != 0 || (state.state & kConditionAcked) == 0;
    if (!retained_only || retained) states.push_back(std::move(state));
  }
  return states;
}

HResult EventServer::AckCondition(const std::u16string& source, const std::u16string& condition,
                                  FileTime active_time, std::uint32_t cookie,
                                  const std::u16string& acknowledger,
                                  const std::u16string& comment) {
  const std::shared_ptr<ServerCondition> found = impl_->Find(source, condition);
  if (found == nullptr || acknowledger.empty()) return E_INVALIDARG;
  // Called without mu_, since a condition that publishes comes back through Publish, which locks
  // it. The time of the acknowledgement is read from the server's clock, while active_time and
  // cookie are passed on for the condition to judge.
  return found->Acknowledge(active_time, cookie, acknowledger, comment, impl_->clock_.Now());
}

HResult EventServer::CommentCondition(const std::u16string& source,
                                      const std::u16string& condition, FileTime active_time,
                                      std::uint32_t cookie, const std::u16string& user,
                                      const std::u16string& comment) {
  const std::shared_ptr<ServerCondition> found = impl_->Find(source, condition);
  if (found == nullptr || user.empty()) return E_INVALIDARG;
  return found->Comment(active_time, cookie, user, comment, impl_->clock_.Now());
}

HResult EventServer::SimpleEvent(const std::u16string& source, FileTime time,
                                 const std::u16string& message, std::uint32_t category,
                                 std::uint32_t severity) {
  EventNotification n;
  n.event_type = kSimpleEvent;
  n.source = source;
  n.time = time;
  n.message = message;
  n.category = category;
  n.severity = severity;
  // The source need not be known to the server. It then has no areas, so a filter with area
  // patterns does not let the event through.
  return impl_->PublishEvent(std::move(n));
}

HResult EventServer::TrackingEvent(const std::u16string& source, FileTime time,
                                   const std::u16string& message, std::uint32_t category,
                                   std::uint32_t severity, const std::u16string& actor) {
  EventNotification n;
  n.event_type = kTrackingEvent;
  n.source = source;
  n.time = time;
  n.message = message;
  n.category = category;
  n.severity = severity;
  n.actor = actor;
  return impl_->PublishEvent(std::move(n));
}

HResult EventServer::AddSource(const std::u16string& source,
                               const std::vector<std::u16string>& area) {
  std::scoped_lock lock(impl_->mu_);
  // A source may be placed before or after its conditions are created; placing it later takes it
  // out of the root.
  return impl_->areas_.AddSource(source, area);
}

HResult EventServer::BrowseAreas(std::u16string_view area, std::vector<std::u16string>* areas,
                                 std::vector<std::u16string>* sources) const {
  std::scoped_lock lock(impl_->mu_);
  return impl_->areas_.Browse(area, areas, sources);
}

HResult EventServer::AreaOfSource(const std::u16string& source, std::u16string* area) const {
  std::scoped_lock lock(impl_->mu_);
  return impl_->areas_.AreaOf(source, area);
}

HResult EventServer::CreateSubscription(bool active, std::uint32_t buffer_time_ms,
                                        std::uint32_t max_size, EventCallback callback,
                                        std::shared_ptr<EventSubscription>* out,
                                        std::uint32_t* revised_buffer_time_ms,
                                        std::uint32_t* revised_max_size) {
  if (!callback || out == nullptr) return E_INVALIDARG;
  {
    std::scoped_lock lock(impl_->mu_);
    if (impl_->shut_down_) return E_FAIL;
  }
  auto made = std::make_shared<ServerSubscription>(*impl_, impl_->pool_, impl_->timers_, active,
                                                   std::move(callback));
  // Set before the subscription is listed, so its buffer settings are in place before Publish can
  // offer it an event. The result is kept and returned at the end.
  const HResult hr =
      made->SetBufferTime(buffer_time_ms, max_size, revised_buffer_time_ms, revised_max_size);
  {
    std::scoped_lock lock(impl_->subs_mu_);
    // Shutdown closes the list after emptying it: a subscription is either removed by it or
    // refused here.
    if (impl_->subs_closed_) {
      made->Remove();
      made.reset();
    } else {
      impl_->subs_.push_back(made);
    }
  }
  if (made == nullptr) return E_FAIL;
  *out = made;
  return hr;
}

HResult EventServer::RemoveSubscription(const std::shared_ptr<EventSubscription>& subscription) {
  std::shared_ptr<ServerSubscription> found;
  {
    std::scoped_lock lock(impl_->subs_mu_);
    auto& subs = impl_->subs_;
    const auto it = std::find_if(subs.begin(), subs.end(), [&](const auto& s) {
      // Compared by object identity; null or a subscription already removed finds nothing and
      // gives E_INVALIDARG.
      return subscription != nullptr && s.get() == subscription.get();
    });
    if (it == subs.end()) return E_INVALIDARG;
    found = std::move(*it);
    subs.erase(it);
  }
  // Whoever takes the entry out of the list calls Remove, here or in Shutdown, so the two cannot
  // both remove the same subscription.
  found->Remove();
  return S_OK;
}

std::size_t EventServer::subscription_count() const {
  std::scoped_lock lock(impl_->subs_mu_);
  return impl_->subs_.size();
}

void EventServer::Shutdown() {
  std::vector<std::shared_ptr<ServerCondition>> conditions;
  {
    std::scoped_lock lock(impl_->mu_);
    // The flag is set and the list copied under one lock, so a condition is either in this copy or
    // refused by FindOrCreateCondition.
    impl_->shut_down_ = true;
    conditions = impl_->condition_order_;
  }
  // The product may keep its conditions beyond the server: they stop sending here.
  for (const auto& condition : conditions) condition->Detach();
  std::vector<std::shared_ptr<ServerSubscription>> subscriptions;
  {
    std::scoped_lock lock(impl_->subs_mu_);
    impl_->subs_closed_ = true;
    subscriptions.swap(impl_->subs_);
  }
  for (const auto& subscription : subscriptions) subscription->Remove();
}

}  // namespace t35
