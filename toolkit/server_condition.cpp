/*
 * Keeps the state of one alarm condition and turns each change of it into a notification for the
 * sink. A mutator takes the lock, alters the fields, builds a mask of what really changed and
 * passes it to ChangedLocked or, when a user caused it, ChangedByLocked. These either send at once
 * or, between BeginUpdate and CommitUpdate, gather the mask so that one notification covers the
 * whole update. Notifications are built from the fields at the moment of sending, so the fields
 * must be set before the mask is passed on. Methods ending in Locked expect the caller to hold the
 * lock, which is not recursive.
 */
#include "toolkit/server_condition.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace t35 {

namespace {

// The only condition message index OPC AE conditions carry here.
constexpr std::uint32_t kConditionMessageIndex = 0;

// Cookies are unique across the process, so that an acknowledgement can never match an
// activation of another condition or an earlier activation of this one; 0 is never a cookie.
std::uint32_t NextCookie() {
  static std::atomic<std::uint32_t> next{1};
  std::uint32_t cookie = next.fetch_add(1, std::memory_order_relaxed);
  // After 4294967295 the counter wraps and one draw yields 0; that draw is dropped and the next
  // gives 1. Relaxed order is enough because no other data is published through the counter.
  if (cookie == 0) cookie = next.fetch_add(1, std::memory_order_relaxed);
  return cookie;
}

bool ValidSeverity(std::uint32_t severity) {
  return severity >= kMinSeverity && severity <= kMaxSeverity;
}

}  // namespace

ServerCondition::ServerCondition(std::u16string source, std::u16string name, ConditionSink* sink)
    : source_(std::move(source)), name_(std::move(name)), sink_(sink) {}

// The pointer is good only while the lock is held and until the next push_back, which may move the
// elements.
ServerCondition::SubCondition* ServerCondition::FindSubLocked(const std::u16string& name) {
  const auto it = std::find_if(subs_.begin(), subs_.end(),
                               [&](const SubCondition& sub) { return sub.name == name; });
  return it == subs_.end() ? nullptr : &*it;
}

// A message switched on by SetConditionMessage wins, even when its text is empty. Otherwise the
// description of the current sub-condition is used, and before the first activation there is none.
std::u16string ServerCondition::MessageLocked() const {
  if (use_message_) return message_text_;
  return current_sub_ ? subs_[*current_sub_].description : std::u16string();
}

// An inactive condition still counts while its last activation is unacknowledged, and an active
// one counts even when acknowledged.
bool ServerCondition::RetainedLocked() const {
  return (state_ & kConditionActive) != 0 || (state_ & kConditionAcked) == 0;
}

EventNotification ServerCondition::NotificationLocked(std::uint16_t mask, FileTime time,
                                                      const std::u16string& actor) const {
  EventNotification n;
  n.event_type = kConditionEvent;
  n.source = source_;
  n.time = time;
  n.message = MessageLocked();
  n.category = category_ ? category_->id : 0;
  n.severity = severity_;
  n.actor = actor;
  n.condition = name_;
  if (current_sub_) n.sub_condition = subs_[*current_sub_].name;
  n.change_mask = mask;
  n.new_state = state_;
  n.quality = quality_;
  n.ack_required = (state_ & kConditionAcked) == 0;
  n.active_time = active_time_;
  n.cookie = cookie_;
  if (category_) {
    // Walking the category's list rather than the map gives the attributes in the category's
    // order; those without a value are left out.
    for (const EventAttribute& attribute : category_->attributes) {
      const auto it = attributes_.find(attribute.id);
      if (it != attributes_.end()) n.attributes.emplace_back(it->first, it->second);
    }
  }
  return n;
}

void ServerCondition::SendLocked(std::uint16_t mask, FileTime time, const std::u16string& actor) {
  // Recorded even when no sink is attached, because RetainedNotification and State read them
  // later.
  last_mask_ = mask;
  last_change_ = time;
  if (sink_ != nullptr) sink_->Publish(NotificationLocked(mask, time, actor));
}

void ServerCondition::ChangedLocked(std::uint16_t mask) {
  if (mask == 0) return;
  if (updating_) {
    // Bits only accumulate: SetQuality(0) and then SetQuality(0xC0) on a good condition leaves
    // kChangeQuality pending, and the commit reports it with quality 0xC0.
    pending_mask_ = static_cast<std::uint16_t>(pending_mask_ | mask);
  } else {
    SendLocked(mask, time_, std::u16string());
  }
}

HResult ServerCondition::SetCategory(const EventCategory& category) {
  if (category.event_type != kConditionEvent) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  category_ = category;
  // Values of attributes the new category lacks would never be sent.
  std::erase_if(attributes_, [&](const auto& entry) {
    return std::none_of(category.attributes.begin(), category.attributes.end(),
                        [&](const EventAttribute& a) { return a.id == entry.first; });
  });
  return S_OK;
}

HResult ServerCondition::DefineSubCondition(const std::u16string& name, std::uint32_t severity) {
  if (name.empty() || !ValidSeverity(severity)) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  if (SubCondition* sub = FindSubLocked(name)) {
    // Redefining keeps the entry's position, texts and limit. The condition's own severity is a
    // copy taken at activation, so the new value shows only from the next activation on.
    sub->severity = severity;
  } else {
    // Entries are appended and never removed, which keeps the index in current_sub_ valid.
    subs_.push_back(SubCondition{name, severity, {}, {}, std::nullopt});
  }
  return S_OK;
}

HResult ServerCondition::SetSubConditionDefinition(const std::u16string& name,
                                                   const std::u16string& text) {
  std::scoped_lock lock(mu_);
  SubCondition* sub = FindSubLocked(name);
  if (sub == nullptr) return E_INVALIDARG;
  sub->definition = text;
  return S_OK;
}

HResult ServerCondition::SetSubConditionDescription(const std::u16string& name,
                                                    const std::u16string& text) {
  std::scoped_lock lock(mu_);
  SubCondition* sub = FindSubLocked(name);
  if (sub == nullptr) return E_INVALIDARG;
  sub->description = text;
  return S_OK;
}

HResult ServerCondition::SetSubConditionLimit(const std::u16string& name, double limit) {
  std::scoped_lock lock(mu_);
  SubCondition* sub = FindSubLocked(name);
  if (sub == nullptr) return E_INVALIDARG;
  sub->limit = limit;
  return S_OK;
}

// Sends nothing by itself; the text appears in whatever notification is built next.
HResult ServerCondition::SetConditionMessage(std::uint32_t index, bool use,
                                             const std::u16string& text) {
  if (index != kConditionMessageIndex) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  use_message_ = use;
  message_text_ = text;
  return S_OK;
}

HResult ServerCondition::BeginUpdate() {
  std::scoped_lock lock(mu_);
  // Updates do not nest: a second begin fails and leaves the open update and its pending changes
  // untouched.
  if (updating_) return E_FAIL;
  updating_ = true;
  pending_mask_ = 0;
  pending_actor_.clear();
  return S_OK;
}

HResult ServerCondition::CommitUpdate() {
  std::scoped_lock lock(mu_);
  if (!updating_) return E_FAIL;
  updating_ = false;
  // An update that changed nothing sends nothing. The time is read here, so a SetTime made
  // anywhere inside the update applies to the whole notification.
  if (pending_mask_ != 0) SendLocked(pending_mask_, time_, pending_actor_);
  pending_mask_ = 0;
  pending_actor_.clear();
  return S_OK;
}

HResult ServerCondition::SetQuality(std::uint16_t quality) {
  std::scoped_lock lock(mu_);
  if (quality == quality_) return S_OK;
  quality_ = quality;
  ChangedLocked(kChangeQuality);
  return S_OK;
}

HResult ServerCondition::SetTime(FileTime time) {
  std::scoped_lock lock(mu_);
  time_ = time;
  return S_OK;
}

HResult ServerCondition::SetAckRequired(bool required) {
  std::scoped_lock lock(mu_);
  ack_required_next_ = required;
  return S_OK;
}

HResult ServerCondition::ActivateLocked(std::size_t index, FileTime time) {
  const bool was_active = (state_ & kConditionActive) != 0;
  // Repeating the current activation changes neither time nor cookie, so an acknowledgement
  // already on its way still matches.
  if (was_active && current_sub_ == index) return S_OK;
  // Taken before current_sub_ moves, since the message may come from the old sub-condition's
  // description.
  const std::u16string old_message = MessageLocked();
  std::uint16_t mask = kChangeSubCondition;
  if (!was_active) mask |= kChangeActiveState;
  const bool acked = !ack_required_next_;
  // The bit marks a real flip only. A fresh condition starts acknowledged, so activating it with
  // acknowledgement required sets the bit, and without that requirement it does not.
  if (acked != ((state_ & kConditionAcked) != 0)) mask |= kChangeAckState;
  state_ = static_cast<std::uint16_t>(state_ | kConditionActive);
  state_ = static_cast<std::uint16_t>(acked ? state_ | kConditionAcked : state_ & ~kConditionAcked);
  current_sub_ = index;
  // Compared before the overwrite on the next line, which would otherwise hide the change.
  if (severity_ != subs_[index].severity) mask |= kChangeSeverity;
  severity_ = subs_[index].severity;
  if (MessageLocked() != old_message) mask |= kChangeMessage;
  active_time_ = time;
  time_ = time;
  last_change_ = time;
  // Moving to another sub-condition while active also counts as a new activation: acknowledgements
  // carrying the previous cookie then get OPC_E_INVALIDTIME.
  cookie_ = NextCookie();
  ChangedLocked(mask);
  return S_OK;
}

HResult ServerCondition::ActivateSubCondition(const std::u16string& name, FileTime time) {
  std::scoped_lock lock(mu_);
  const auto it = std::find_if(subs_.begin(), subs_.end(),
                               [&](const SubCondition& sub) { return sub.name == name; });
  if (it == subs_.end()) return E_INVALIDARG;
  return ActivateLocked(static_cast<std::size_t>(it - subs_.begin()), time);
}

// Uses the sub-condition defined first, so the order of DefineSubCondition calls matters to
// callers of this method.
HResult ServerCondition::Activate(FileTime time) {
  std::scoped_lock lock(mu_);
  if (subs_.empty()) return E_FAIL;
  return ActivateLocked(0, time);
}

HResult ServerCondition::ReturnToNormal(FileTime time) {
  std::scoped_lock lock(mu_);
  // The time stands even when the condition was inactive already: what else the update
  // changes (the attributes of a first value) is reported at the time of the value.
  time_ = time;
  if ((state_ & kConditionActive) == 0) return S_OK;
  // Only the active bit goes. The acknowledged bit, cookie and current sub-condition stay, so the
  // ended activation can still be acknowledged and reported.
  state_ = static_cast<std::uint16_t>(state_ & ~kConditionActive);
  last_change_ = time;
  ChangedLocked(kChangeActiveState);
  return S_OK;
}

HResult ServerCondition::SetAttribute(std::uint32_t attribute_id, const Variant& value) {
  std::scoped_lock lock(mu_);
  // Without a category every id is refused, so SetCategory has to come first.
  if (!category_ || std::none_of(category_->attributes.begin(), category_->attributes.end(),
                                 [&](const EventAttribute& a) { return a.id == attribute_id; })) {
    return E_INVALIDARG;
  }
  const auto it = attributes_.find(attribute_id);
  // An empty value removes the attribute; removing one that holds no value is no change and sends
  // nothing.
  if (value.is_empty()) {
    if (it == attributes_.end()) return S_OK;
    attributes_.erase(it);
  } else if (it != attributes_.end()) {
    if (it->second == value) return S_OK;
    it->second = value;
  } else {
    attributes_.emplace(attribute_id, value);
  }
  ChangedLocked(kChangeAttribute);
  return S_OK;
}

HResult ServerCondition::Acknowledge(FileTime active_time, std::uint32_t cookie,
                                     const std::u16string& acknowledger,
                                     const std::u16string& comment, FileTime now) {
  if (acknowledger.empty()) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  // Checked before the acknowledged state, so a stale cookie gives OPC_E_INVALIDTIME even when the
  // current activation is acknowledged already.
  if (active_time != active_time_ || cookie != cookie_) return OPC_E_INVALIDTIME;
  if ((state_ & kConditionAcked) != 0) return OPC_S_ALREADYACKED;
  state_ = static_cast<std::uint16_t>(state_ | kConditionAcked);
  ack_time_ = now;
  acknowledger_ = acknowledger;
  ack_comment_ = comment;
  std::uint16_t mask = kChangeAckState;
  if (SetAckCommentLocked(comment)) mask |= kChangeAttribute;
  ChangedByLocked(mask, acknowledger, now);
  return S_OK;
}

HResult ServerCondition::Comment(FileTime active_time, std::uint32_t cookie,
                                 const std::u16string& user, const std::u16string& comment,
                                 FileTime now) {
  if (user.empty()) return E_INVALIDARG;
  std::scoped_lock lock(mu_);
  if (active_time != active_time_ || cookie != cookie_) return OPC_E_INVALIDTIME;
  // The result is ignored because a comment is reported either way. The acknowledger and
  // acknowledgement comment shown by State are left as they were.
  SetAckCommentLocked(comment);
  ChangedByLocked(kChangeAttribute, user, now);
  return S_OK;
}

bool ServerCondition::SetAckCommentLocked(const std::u16string& text) {
  if (!category_) return false;
  const auto named =
      std::find_if(category_->attributes.begin(), category_->attributes.end(),
                   [](const EventAttribute& a) { return a.name == kAckCommentName; });
  if (named == category_->attributes.end()) return false;
  Variant& slot = attributes_[named->id];
  const Variant value = Variant::Str(text);
  if (slot == value) return false;
  slot = value;
  return true;
}

void ServerCondition::ChangedByLocked(std::uint16_t mask, const std::u16string& actor,
                                      FileTime now) {
  if (updating_) {
    pending_mask_ = static_cast<std::uint16_t>(pending_mask_ | mask);
    // One notification has room for one actor, so the last acknowledgement or comment in an update
    // names it.
    pending_actor_ = actor;
  } else {
    SendLocked(mask, now, actor);
  }
}

std::optional<EventNotification> ServerCondition::RetainedNotification() const {
  std::scoped_lock lock(mu_);
  if (!RetainedLocked()) return std::nullopt;
  // Current field values go with the mask and time of the last change; no actor is given, as a
  // refresh is not a user's act.
  EventNotification n = NotificationLocked(last_mask_, last_change_, std::u16string());
  n.refresh = true;
  return n;
}

ConditionState ServerCondition::State() const {
  std::scoped_lock lock(mu_);
  ConditionState s;
  s.source = source_;
  s.condition = name_;
  s.category = category_ ? category_->id : 0;
  if (current_sub_) s.sub_condition = subs_[*current_sub_].name;
  s.state = state_;
  s.quality = quality_;
  s.ack_required = (state_ & kConditionAcked) == 0;
  s.severity = severity_;
  s.message = MessageLocked();
  s.active_time = active_time_;
  s.last_change = last_change_;
  s.ack_time = ack_time_;
  s.cookie = cookie_;
  s.acknowledger = acknowledger_;
  s.ack_comment = ack_comment_;
  for (const SubCondition& sub : subs_) {
    s.sub_conditions.push_back(sub.name);
    // Sub-conditions without a limit are skipped, so this list can be shorter than the names list
    // and is matched by name, not position.
    if (sub.limit) s.sub_condition_limits.emplace_back(sub.name, *sub.limit);
  }
  // Built only for its attributes, to get the same selection and order as a notification; the zero
  // mask and time are discarded.
  const EventNotification n = NotificationLocked(0, 0, std::u16string());
  s.attributes = n.attributes;
  return s;
}

void ServerCondition::Detach() {
  // Taking the lock waits out a Publish in progress, after which the sink may be destroyed.
  std::scoped_lock lock(mu_);
  sink_ = nullptr;
}

}  // namespace t35
