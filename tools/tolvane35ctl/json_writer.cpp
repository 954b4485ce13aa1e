/*
 * Turns strings and engine variants into JSON text that can be spliced into a larger document.
 * JsonValue picks a form by the variant's type, calls itself for array elements, and hands texts
 * and dates to JsonString and floating-point numbers to JsonReal. Nothing here reports an error: a
 * value with no JSON form comes out as null.
 */
#include "tools/tolvane35ctl/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"

namespace t35::ctl {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative, pass
        // this test and be escaped instead of copied.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

template <typename Real>
std::string JsonReal(Real value) {
  // JSON has no NaN or infinity; null keeps the output parsable.
  if (!std::isfinite(value)) return "null";
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : "null";
}

}  // namespace

std::string JsonValue(const Variant& value) {
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const Variant& element : value.array().elements) {
      if (!first) out += ", ";
      first = false;
      out += JsonValue(element);
    }
    return out + "]";
  }
  switch (value.vt()) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_ERROR:
      return std::to_string(value.int_value());
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
      return std::to_string(value.uint_value());
    case VT_R4:
      return JsonReal(value.r4());
    case VT_R8:
      return JsonReal(value.r8());
    case VT_CY:
      // Currency is an integer count of ten-thousandths: 12345 prints as 1.2345.
      return JsonReal(static_cast<double>(value.cy()) / 10000.0);
    case VT_BOOL:
      return value.boolean() ? "true" : "false";
    case VT_BSTR:
      return JsonString(value.bstr_utf8());
    case VT_DATE:
      return JsonString(FormatUtcTime(OleDateToFileTime(value.date())));
    default:
      return "null";
  }
}

}  // namespace t35::ctl
