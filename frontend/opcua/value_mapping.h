// Values between the engine and OPC UA: the engine's VARIANT-like values as UA Variants and
// back, the DataType a canonical type shows as, and an item's value, quality and timestamp as
// a UA DataValue written straight into an encoder (the Read and Publish paths encode thousands
// of these, so no UA Variant is built per value there).
//
// Type table (canonical type -> UA built-in type; arrays of each as one-dimensional arrays):
//   VT_BOOL Boolean (-1 true, 0 false), VT_I1 SByte, VT_UI1 Byte, VT_I2 Int16, VT_UI2 UInt16,
//   VT_I4 / VT_INT / VT_ERROR Int32, VT_UI4 / VT_UINT UInt32, VT_I8 Int64, VT_UI8 UInt64,
//   VT_R4 Float, VT_R8 Double, VT_CY Double (the amount, not scaled), VT_BSTR String (UTF-16 to
//   UTF-8), VT_DATE DateTime (OLE date to 100 ns ticks since 1601); VT_EMPTY and VT_NULL a null
//   Variant; VT_ARRAY|VT_VARIANT an array of Variants.
// Threads: pure functions.
#pragma once

#include <cstdint>

#include "frontend/opcua/ua_binary.h"
#include "frontend/opcua/ua_types.h"
#include "platform/clock.h"
#include "platform/variant.h"
#include "toolkit/data_value.h"

namespace t35::ua {

// Namespace-0 ids of the data types that are not built-in types.
inline constexpr std::uint32_t kBaseDataTypeId = 24;  // any value

// The DataType NodeId (namespace 0, numeric) that items of `canonical` show: the element's
// built-in type for arrays, BaseDataType for VT_EMPTY, VT_VARIANT and unknown types.
std::uint32_t DataTypeOf(VarType canonical);
// ValueRank: 1 (one dimension) for arrays, -1 (scalar) otherwise.
std::int32_t ValueRankOf(VarType canonical);

// A FILETIME as a UA DateTime (the same ticks; 0 stays 0) and an OLE date as one.
DateTime ToUaDateTime(FileTime ft);
DateTime OleDateToUaDateTime(double ole_date);

// `in` as a UA Variant. Returns false (and a null `out`) for a type the table does not hold,
// or an array of more than one dimension.
bool ToUaVariant(const t35::Variant& in, Variant* out);
// The same, encoded straight into `w` (a null Variant for what ToUaVariant refuses).
void EncodeVariant(BinaryWriter& w, const t35::Variant& in);

// A value written by a client, for an item of canonical type `canonical`: the UA built-in
// type must be the item's DataType exactly (Int32 to an Int16 item is refused), scalars to
// scalars and one-dimensional arrays to arrays.
//   Good             `out` holds the value in the canonical type (arrays with lower bound 0)
//   BadTypeMismatch  another built-in type, a scalar for an array or back, a multi-dimensional
//                    array, or a canonical type values cannot be written to (VT_EMPTY)
StatusCode FromUaVariant(const Variant& in, VarType canonical, t35::Variant* out);

// Which timestamps a DataValue carries (TimestampsToReturn: 0 Source, 1 Server, 2 Both,
// 3 Neither).
struct TimestampChoice {
  bool source = true;
  bool server = false;
  static TimestampChoice FromRequest(std::uint32_t timestamps_to_return);
};

// An item's value as a UA DataValue into `w`: the value (left out when the status is Bad and
// the value is empty), the status (left out when Good), the item's timestamp as
// SourceTimestamp (left out when 0) and `server_time` as ServerTimestamp, as `choice` asks.
void EncodeItemDataValue(BinaryWriter& w, const t35::DataValue& item, StatusCode status,
                         TimestampChoice choice, DateTime server_time);
// The same as a UA DataValue (for callers that keep values, such as notifications).
DataValue ToUaDataValue(const t35::DataValue& item, StatusCode status, TimestampChoice choice,
                        DateTime server_time);

}  // namespace t35::ua
