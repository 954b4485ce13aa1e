/*
 * Answers Read and Write requests in two steps that share one heap-allocated job. The first runs
 * in the caller: it checks each entry, settles those it can, and gathers the engine items that
 * remain into parallel vectors. The second is handed to `post`: it makes one group call to the
 * engine and then sends the response. Because the gathered vectors skip settled entries, slots map
 * their positions back to request order. When nothing is left for the engine, the response goes
 * out before the call returns and `post` is not used.
 */
#include "frontend/opcua/attribute_service.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frontend/opcua/index_range.h"
#include "frontend/opcua/status_mapping.h"
#include "frontend/opcua/ua_status.h"
#include "frontend/opcua/value_mapping.h"

namespace t35::ua {
namespace {

// Not in ua_status.h: only the Write service answers it.
constexpr StatusCode kBadWriteNotSupported = 0x80730000;
// The one data encoding a Value may be asked in.
constexpr std::string_view kDefaultBinaryEncoding = "Default Binary";
// DateTime ticks per millisecond.
constexpr double kTicksPerMs = 10000.0;

// Marks the status as present, so that a Bad result is encoded instead of being taken for an
// absent one.
DataValue StatusOnly(StatusCode status) {
  DataValue d;
  d.status = status;
  d.has_status = true;
  return d;
}

// A `max` of 0 means no limit: 5 entries pass with a max of 0 or 5 and give BadTooManyOperations
// with 4. A failure here fails the whole request, not one entry.
StatusCode CheckCount(std::size_t n, std::uint32_t max) {
  if (n == 0) return kBadNothingToDo;
  if (max != 0 && n > max) return kBadTooManyOperations;
  return kGood;
}

}  // namespace

// What a Read carries from the network thread to the worker. `slots` has the request's size and
// order; `nodes`, `handles` and `states` run in parallel and hold only engine items. For item
// Value, DisplayName, item Value, the slot indexes are 0, 0 and 1: the first and last point into
// `states`, the middle one into `attributes`.
struct AttributeService::ReadJob {
  // One per node to read. An engine item's Value (item set) is answered by states[index], with
  // handles[index] and nodes[index]; anything else by attributes[index]. Kept small: a Read of
  // thousands of nodes makes one slot each.
  struct Slot {
    // Null unless the slot is answered from `states`; EncodeRead picks the vector that `index`
    // refers to by this test.
    const ItemNode* item = nullptr;  // kept alive by `nodes`
    std::uint32_t index = 0;
    bool value_attribute = false;
    bool has_range = false;
    IndexRange range;
  };
  ResponseHeader header;
  TimestampChoice choice;
  std::vector<Slot> slots;
  std::vector<DataValue> attributes;
  std::vector<std::shared_ptr<const ItemNode>> nodes;
  std::vector<std::uint32_t> handles;
  std::vector<ItemState> states;
  std::vector<std::size_t> device;  // the items (indexes into states) read from the device
};

// What a Write carries to the worker. `results` has one entry per requested write, while the other
// vectors run in parallel over the writes still pending, so any removal must be made in all four
// alike.
struct AttributeService::WriteJob {
  ResponseHeader header;
  std::vector<StatusCode> results;
  std::vector<std::size_t> slots;  // per pending write: its result's index
  std::vector<std::shared_ptr<const ItemNode>> nodes;
  std::vector<std::uint32_t> handles;
  std::vector<t35::Variant> values;
};

AttributeService::AttributeService(NodeModel& model, ItemAccess& items, const ServerLimits& limits,
                                   Clock& clock, ServerLogger logger)
    : model_(model), items_(items), limits_(limits), clock_(clock), logger_(std::move(logger)) {}

// Settles everything except device reads before returning. The request is not captured by the
// posted work; what the worker needs has been copied into the job by then.
StatusCode AttributeService::Read(const ReadRequest& request, const ResponseHeader& header,
                                  const PostWork& post, const ResponseSink& respond) {
  // NaN needs its own test, since every ordered comparison with it is false and it would pass the
  // sign check.
  if (std::isnan(request.max_age) || request.max_age < 0) return kBadMaxAgeInvalid;
  if (request.timestamps_to_return > kTimestampsNeither) return kBadTimestampsToReturnInvalid;
  const StatusCode count = CheckCount(request.nodes_to_read.size(), limits_.max_nodes_per_read);
  if (count != kGood) return count;

  auto job = std::make_shared<ReadJob>();
  job->header = header;
  job->choice = TimestampChoice::FromRequest(request.timestamps_to_return);
  job->slots.resize(request.nodes_to_read.size());
  std::vector<const NodeId*> ids;
  ids.reserve(request.nodes_to_read.size());
  for (const ReadValueId& rv : request.nodes_to_read) ids.push_back(&rv.node_id);
  std::vector<NodeHandle> resolved_nodes;
  std::vector<StatusCode> resolved;
  // Resolves the nodes in one call; `ids` points into the request, which stays unchanged
  // meanwhile. Results are used by position, so entry i of both outputs belongs to entry i of the
  // request.
  model_.ResolveAll(ids, &resolved_nodes, &resolved);
  // Settles a slot at once. `item` stays null, which sends EncodeRead to `attributes`.
  auto answer = [&job](ReadJob::Slot& slot, DataValue value) {
    slot.index = static_cast<std::uint32_t>(job->attributes.size());
    job->attributes.push_back(std::move(value));
  };
  // The order of the checks decides which status an entry with several errors gets: index range,
  // then data encoding, then node, then access right. Each entry ends in exactly one of
  // `attributes` or `nodes`.
  for (std::size_t i = 0; i < request.nodes_to_read.size(); ++i) {
    const ReadValueId& rv = request.nodes_to_read[i];
    ReadJob::Slot& slot = job->slots[i];
    slot.value_attribute = rv.attribute_id == kAttributeValue;
    if (!rv.index_range.empty()) {
      const StatusCode parsed = ParseIndexRange(rv.index_range, &slot.range);
      if (parsed != kGood) {
        answer(slot, StatusOnly(parsed));
        continue;
      }
      slot.has_range = true;
    }
    if (!rv.data_encoding.name.empty()) {
      // An encoding may be named only for the Value attribute; on another attribute even the
      // supported name is refused.
      if (!slot.value_attribute) {
        answer(slot, StatusOnly(kBadDataEncodingInvalid));
        continue;
      }
      if (rv.data_encoding.ns != 0 || rv.data_encoding.name != kDefaultBinaryEncoding) {
        answer(slot, StatusOnly(kBadDataEncodingUnsupported));
        continue;
      }
    }
    if (resolved[i] != kGood) {
      answer(slot, StatusOnly(resolved[i]));
      continue;
    }
    NodeHandle& node = resolved_nodes[i];
    if (node.is_item_leaf() && slot.value_attribute) {
      if ((node.item->properties().access_rights & kAccessReadable) == 0) {
        answer(slot, StatusOnly(kBadNotReadable));
        continue;
      }
      // The raw pointer and the index are taken before the move below, which empties `node.item`
      // and leaves `nodes` as the job's owner.
      slot.item = node.item.get();
      slot.index = static_cast<std::uint32_t>(job->nodes.size());
      job->nodes.push_back(std::move(node.item));
      continue;
    }
    DataValue value = model_.ReadAttribute(node, rv.attribute_id);
    if (slot.has_range && value.has_value) {
      const StatusCode applied = ApplyIndexRange(slot.range, &value.value);
      if (applied != kGood) value = StatusOnly(applied);
    }
    answer(slot, std::move(value));
  }

  if (!job->nodes.empty()) {
    std::vector<HResult> added;
    items_.Handles(job->nodes, &job->handles, &added);
    const std::size_t item_count = job->nodes.size();
    // The items the engine gave a client item for: from the cache (MaxAge > 0) or the device.
    std::vector<std::size_t> usable;
    usable.reserve(item_count);
    job->states.resize(item_count);
    for (std::size_t k = 0; k < item_count; ++k) {
      // A handle of 0 counts as a refusal even if the add result succeeded, and then becomes
      // E_FAIL. The state is filled here because this item joins neither the cache nor the device
      // read.
      if (Failed(added[k]) || job->handles[k] == 0) {
        job->states[k].result = Failed(added[k]) ? added[k] : E_FAIL;
        if (ReadResultToStatus(job->states[k].result) == kBadNodeIdUnknown) {
          model_.Invalidate(job->nodes[k]->id);
        }
        continue;
      }
      usable.push_back(k);
    }
    // Negative values were rejected above, so this is MaxAge 0: the cache is skipped and every
    // usable item goes to the device.
    if (request.max_age <= 0) {
      job->device = std::move(usable);
    } else if (!usable.empty()) {
      std::vector<ItemState> cached;
      // With no refused item, `usable` is 0, 1, 2 and so on, so the full handle list already
      // matches it and need not be copied.
      if (usable.size() == item_count) {
        items_.Read(DataSource::kCache, job->handles, &cached);
      } else {
        std::vector<std::uint32_t> handles;
        handles.reserve(usable.size());
        for (const std::size_t k : usable) handles.push_back(job->handles[k]);
        items_.Read(DataSource::kCache, handles, &cached);
      }
      const auto now = static_cast<double>(clock_.Now());
      // `u` counts within the cache read, `usable[u]` within the job. With item 1 of three
      // refused, `usable` is {0, 2} and the second cached result belongs to states[2].
      for (std::size_t u = 0; u < usable.size(); ++u) {
        const bool have = u < cached.size() && Succeeded(cached[u].result);
        // Ages are compared in ticks: a MaxAge of 500 ms allows 5,000,000. A zero timestamp is
        // never fresh, and a missing or failed cache result falls through to the device.
        const bool fresh =
            have && cached[u].data.timestamp != 0 &&
            now - static_cast<double>(cached[u].data.timestamp) <= request.max_age * kTicksPerMs;
        if (fresh) {
          job->states[usable[u]] = std::move(cached[u]);
        } else {
          job->device.push_back(usable[u]);
        }
      }
    }
  }
  if (job->device.empty()) {
    respond(EncodeRead(*job));
    return kGood;
  }
  // The lambda holds the job and `respond` by value, so both outlive this call; `this` is a plain
  // pointer, so the service must still exist when the work runs.
  post([this, job, respond] {
    ReadDevice(*job);
    respond(EncodeRead(*job));
  });
  return kGood;
}

// Reads the items listed in `job.device` as one group and puts each result back at its place in
// `states`. Must finish before EncodeRead, which reads those places.
void AttributeService::ReadDevice(ReadJob& job) {
  std::vector<std::uint32_t> handles;
  handles.reserve(job.device.size());
  for (const std::size_t k : job.device) handles.push_back(job.handles[k]);
  std::vector<ItemState> states;
  const HResult hr = items_.Read(DataSource::kDevice, handles, &states);
  for (std::size_t d = 0; d < job.device.size(); ++d) {
    ItemState& state = job.states[job.device[d]];
    if (d < states.size()) {
      state = std::move(states[d]);
    } else {
      // A result list shorter than the request leaves no state unset: the item takes the call's
      // own failure, or E_FAIL if the call claimed success.
      state.result = Failed(hr) ? hr : E_FAIL;
    }
  }
}

// Writes the response in wire order: encoding id, header, results, diagnostic infos. One `now`
// serves the header and the server timestamps, so they agree across the response.
std::vector<std::uint8_t> AttributeService::EncodeRead(const ReadJob& job) {
  std::vector<std::uint8_t> body;
  body.reserve(64 + job.slots.size() * 24);
  BinaryWriter w(&body);
  w.Write(NodeId::Numeric(0, kReadResponseEncodingId));
  ResponseHeader header = job.header;
  const DateTime now = model_.Now();
  header.timestamp = now;
  Encode(w, header);
  w.Write(static_cast<std::int32_t>(job.slots.size()));
  for (const ReadJob::Slot& slot : job.slots) {
    if (slot.item != nullptr) {
      static const t35::DataValue kNoData{};
      const ItemState& state = job.states[slot.index];
      const bool ok = Succeeded(state.result);
      const StatusCode status =
          ok ? QualityToStatus(state.data.quality) : ReadResultToStatus(state.result);
      // A failed item is encoded from empty data, so only its status counts, not whatever its
      // state holds. Binding a reference avoids copying the value.
      const t35::DataValue& data = ok ? state.data : kNoData;
      // Without a range the value is encoded directly from the engine's data; a range needs the
      // converted UA value first, since the cut is made on that.
      if (!slot.has_range) {
        EncodeItemDataValue(w, data, status, job.choice, now);
        continue;
      }
      DataValue dv = ToUaDataValue(data, status, job.choice, now);
      if (dv.has_value) {
        const StatusCode applied = ApplyIndexRange(slot.range, &dv.value);
        if (applied != kGood) dv = StatusOnly(applied);
      }
      w.Write(dv);
      continue;
    }
    // Copied because the job is const here and the timestamps are adjusted per request.
    DataValue dv = job.attributes[slot.index];
    // Source timestamps go only with the Value attribute, even when the client asked for them.
    if (!job.choice.source || !slot.value_attribute) {
      dv.has_source_timestamp = false;
      dv.source_timestamp = 0;
    }
    if (job.choice.server) {
      dv.has_server_timestamp = true;
      dv.server_timestamp = now;
    }
    w.Write(dv);
  }
  w.Write(std::int32_t{0});  // no diagnostic infos
  return body;
}

// Entries that fail a check keep their status in `results`; the rest are gathered, given handles
// and written as one group. The response is sent once, after every result is known.
StatusCode AttributeService::Write(const WriteRequest& request, const ResponseHeader& header,
                                   const PostWork& post, const ResponseSink& respond) {
  const StatusCode count = CheckCount(request.nodes_to_write.size(), limits_.max_nodes_per_write);
  if (count != kGood) return count;
  auto job = std::make_shared<WriteJob>();
  job->header = header;
  job->results.assign(request.nodes_to_write.size(), kGood);
  for (std::size_t i = 0; i < request.nodes_to_write.size(); ++i) {
    const WriteValue& wv = request.nodes_to_write[i];
    StatusCode& result = job->results[i];
    NodeHandle node;
    result = model_.Resolve(wv.node_id, &node);
    if (result != kGood) continue;
    if (wv.attribute_id != kAttributeValue) {
      // The read only tells whether the attribute exists, to separate one that cannot be written
      // from one the node does not have.
      const bool exists =
          model_.ReadAttribute(node, wv.attribute_id).status != kBadAttributeIdInvalid;
      result = exists ? kBadNotWritable : kBadAttributeIdInvalid;
      continue;
    }
    if (!node.is_item_leaf() || (node.item->properties().access_rights & kAccessWritable) == 0) {
      result = kBadNotWritable;
      continue;
    }
    if (!wv.index_range.empty() || (wv.value.has_status && wv.value.status != kGood)) {
      result = kBadWriteNotSupported;
      continue;
    }
    t35::Variant value;
    // Converts to the item's canonical type before anything is queued, so a mismatch in one entry
    // does not reach the engine or hold up the others.
    result = wv.value.has_value
                 ? FromUaVariant(wv.value.value, node.item->properties().canonical_type, &value)
                 : kBadTypeMismatch;
    if (result != kGood) continue;
    job->slots.push_back(i);
    job->nodes.push_back(node.item);
    job->values.push_back(std::move(value));
  }
  if (!job->nodes.empty()) {
    std::vector<HResult> added;
    items_.Handles(job->nodes, &job->handles, &added);
    // Items the engine refused get their result now; the others are written on the worker.
    std::size_t kept = 0;
    // Closes the gaps left by refused items, in place and in order. If entry 1 of four was
    // rejected earlier, `slots` is {0, 2, 3}; if the engine then refuses the middle one, it
    // becomes {0, 3}.
    for (std::size_t k = 0; k < job->nodes.size(); ++k) {
      if (Failed(added[k]) || job->handles[k] == 0) {
        const HResult hr = Failed(added[k]) ? added[k] : E_FAIL;
        job->results[job->slots[k]] = WriteResultToStatus(hr);
        if (job->results[job->slots[k]] == kBadNodeIdUnknown) model_.Invalidate(job->nodes[k]->id);
        continue;
      }
      // Skipped until the first gap, so that no element is moved onto itself.
      if (kept != k) {
        job->slots[kept] = job->slots[k];
        job->nodes[kept] = std::move(job->nodes[k]);
        job->handles[kept] = job->handles[k];
        job->values[kept] = std::move(job->values[k]);
      }
      ++kept;
    }
    job->slots.resize(kept);
    job->nodes.resize(kept);
    job->handles.resize(kept);
    job->values.resize(kept);
  }
  const auto finish = [this, job, respond] {
    WriteResponse response;
    response.response_header = job->header;
    response.response_header.timestamp = model_.Now();
    response.results = job->results;
    respond(EncodeMessage(response));
  };
  // Also true when no entry passed the checks, since `handles` is then never filled.
  if (job->handles.empty()) {
    finish();
    return kGood;
  }
  post([this, job, finish] {
    RunWrite(*job);
    finish();
  });
  return kGood;
}

// Writes the pending values as one group and stores each status through `slots` at its request
// position. Runs before `finish`, which copies `results` into the response.
void AttributeService::RunWrite(WriteJob& job) {
  std::vector<WriteResult> results;
  const HResult hr = items_.Write(job.handles, job.values, &results);
  for (std::size_t k = 0; k < job.slots.size(); ++k) {
    const HResult item = k < results.size() ? results[k].result : (Failed(hr) ? hr : E_FAIL);
    const StatusCode status = WriteResultToStatus(item);
    job.results[job.slots[k]] = status;
    // The item is dropped from both the node model and the item access, so neither keeps using an
    // ID the engine no longer knows.
    if (status == kBadNodeIdUnknown) {
      model_.Invalidate(job.nodes[k]->id);
      items_.Forget(job.nodes[k]->id);
    }
    // Logs the engine's own code, because the client gets only a mapped status that does not
    // identify it.
    if (IsUnmappedResult(item) && logger_) {
      std::string line = "OPC UA write of " + job.nodes[k]->id + " failed: " + HResultName(item) +
                         " (" + FormatHResult(item) + ")";
      if (k < results.size() && !results[k].message.empty()) line += ": " + results[k].message;
      logger_(line);
    }
  }
}

}  // namespace t35::ua
