// The Attribute services: Read and Write over the node model and the engine's items.
//
// Read: every attribute of every node (the node model), and the Value of engine items through
// ItemAccess: MaxAge 0 reads the device; MaxAge > 0 serves an item's cache when its timestamp
// lies within MaxAge of now and reads the device for the others. Device reads run as one
// group read on the worker (`post`), never on the calling thread. Values are encoded straight
// into the response (value_mapping.h). Per node: BadNodeIdUnknown, BadAttributeIdInvalid,
// BadNotReadable (an item without read access), BadIndexRangeInvalid / BadIndexRangeNoData,
// BadDataEncodingInvalid / BadDataEncodingUnsupported, or the item's status (its quality, or
// its engine result as ReadResultToStatus).
//
// Write: the Value of writable items, the value of the item's DataType exactly
// (FromUaVariant), through the engine's full write path on the worker. Per node: Good,
// BadNodeIdUnknown, BadAttributeIdInvalid, BadNotWritable (another attribute, another node,
// an item without write access), BadTypeMismatch, BadWriteNotSupported (an index range, a
// status or timestamps with the value), or the engine's result as WriteResultToStatus; an
// engine result without a UA counterpart is logged with the item ID and its HResult.
//
// Threads: Read and Write are called on the network thread and return at once; `respond` is
// called once, on that thread or on the worker.
#pragma once

#include <cstdint>
#include <functional>

#include "frontend/opcua/item_access.h"
#include "frontend/opcua/node_model.h"
#include "frontend/opcua/opcua_server.h"
#include "frontend/opcua/service_handler.h"
#include "frontend/opcua/ua_services.h"
#include "platform/clock.h"

namespace t35::ua {

// Runs `work` on the worker thread.
using PostWork = std::function<void(std::function<void()> work)>;

class AttributeService {
 public:
  // Every reference must outlive the service.
  AttributeService(NodeModel& model, ItemAccess& items, const ServerLimits& limits, Clock& clock,
                   ServerLogger logger);

  // Answers through `respond` with a ReadResponse body (header as given, its service result
  // Good) and returns Good; or returns the Bad service result without answering:
  // BadMaxAgeInvalid, BadTimestampsToReturnInvalid, BadNothingToDo, BadTooManyOperations.
  StatusCode Read(const ReadRequest& request, const ResponseHeader& header, const PostWork& post,
                  const ResponseSink& respond);
  // As Read, with a WriteResponse body: BadNothingToDo, BadTooManyOperations.
  StatusCode Write(const WriteRequest& request, const ResponseHeader& header, const PostWork& post,
                   const ResponseSink& respond);

 private:
  struct ReadJob;
  struct WriteJob;
  void ReadDevice(ReadJob& job);
  std::vector<std::uint8_t> EncodeRead(const ReadJob& job);
  void RunWrite(WriteJob& job);

  NodeModel& model_;
  ItemAccess& items_;
  const ServerLimits limits_;
  Clock& clock_;
  const ServerLogger logger_;
};

}  // namespace t35::ua
