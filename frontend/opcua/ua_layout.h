// Internal to the codec: how a structure's wire layout is written once and read and written
// from that one list. T35_UA_LAYOUT(Type, io(v.a); io(v.b); ...) defines Decode and Encode of
// Type; `io` reads or writes each field in turn: a built-in through BinaryReader/Writer, an
// array (std::vector) as an Int32 length and its elements, a structure through its own
// Decode/Encode.
// Threads: pure functions.
#pragma once

#include <type_traits>
#include <vector>

#include "frontend/opcua/ua_binary.h"

namespace t35::ua::layout {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
void Get(BinaryReader& r, T& v) {
  if constexpr (IsVector<T>::value) {
    r.ReadArray(v, [](BinaryReader& rr, typename T::value_type& e) { Get(rr, e); });
  } else if constexpr (requires { r.Read(v); }) {
    r.Read(v);
  } else {
    Decode(r, v);
  }
}

template <typename T>
void Put(BinaryWriter& w, const T& v) {
  if constexpr (IsVector<T>::value) {
    w.WriteArray(v, [](BinaryWriter& ww, const typename T::value_type& e) { Put(ww, e); });
  } else if constexpr (requires { w.Write(v); }) {
    w.Write(v);
  } else {
    Encode(w, v);
  }
}

struct In {
  BinaryReader& r;
  template <typename T>
  void operator()(T& v) {
    if (r.ok()) Get(r, v);
  }
};

struct Out {
  BinaryWriter& w;
  template <typename T>
  void operator()(const T& v) {
    Put(w, v);
  }
};

}  // namespace t35::ua::layout

#define T35_UA_LAYOUT(Type, ...)                \
  void Decode(BinaryReader& r, Type& v) {       \
    layout::In io{r};                           \
    __VA_ARGS__                                 \
  }                                             \
  void Encode(BinaryWriter& w, const Type& v) { \
    layout::Out io{w};                          \
    __VA_ARGS__                                 \
  }
