// Declarative JSON mapping for records. Each record lists its fields once,
// in order, in a static Fields() function:
//
//   struct PingSample {
//     int64_t Sequence = 0;
//     std::string Error;
//     static constexpr auto Fields() {
//       return std::make_tuple(json::F("sequence", &PingSample::Sequence),
//                              json::F("error", &PingSample::Error, json::kOmitEmpty));
//     }
//   };
//
// and one generic encoder and decoder walk that table:
//  - Marshal writes fields in order; kOmitEmpty leaves out empty texts,
//    zero numbers, false, absent optionals and empty lists; other empty
//    lists are written as null unless marked kAlwaysArray ("[]").
//  - Unmarshal is lenient: unknown keys are skipped, keys match exactly or
//    else without regard to ASCII letter case, missing keys keep their
//    value, null leaves a field unchanged (and empties a list or optional).
//    A value of the wrong type is skipped and reported as the first error
//    after the rest has been read; a syntax error stops at once.
//  - UnmarshalBounded also caps the memory that decoded list elements may
//    take, since a three-byte "{}," can become a record of a kilobyte.
//
// Supported field types: bool, integers, floats, std::string, Time,
// Duration (integer nanoseconds), std::vector<T>, std::optional<T>,
// std::map<std::string, T> (a JSON object; a repeated key keeps its last
// value) and other records.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/time.h"

namespace kestrovan::base::json {

enum : unsigned { kOmitEmpty = 1u, kAlwaysArray = 2u };

template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  unsigned flags;
};

template <class R, class M>
constexpr Field<R, M> F(std::string_view key, M R::*member, unsigned flags = 0) {
  return Field<R, M>{key, member, flags};
}

template <class T>
concept Record = requires {
  T::Fields();
};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- encoding ----

template <class T>
bool IsEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return v.empty();
  } else if constexpr (std::is_same_v<T, Duration>) {
    return v.count() == 0;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;  // records and times are never "empty"
  }
}

template <class T>
void EncodeValue(JsonWriter& w, const T& v, unsigned flags = 0);

template <Record T>
void EncodeRecord(JsonWriter& w, const T& r) {
  w.BeginObject();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& value = r.*(f.member);
              if ((f.flags & kOmitEmpty) && IsEmpty(value)) return;
              w.Key(f.key);
              EncodeValue(w, value, f.flags);
            }(),
            ...);
      },
      T::Fields());
  w.EndObject();
}

template <class T>
void EncodeValue(JsonWriter& w, const T& v, unsigned flags) {
  if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Double(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.String(v);
  } else if constexpr (std::is_same_v<T, Duration>) {
    w.Int(v.count());
  } else if constexpr (std::is_same_v<T, Time>) {
    w.String(v.RFC3339());
  } else if constexpr (IsVector<T>::value) {
    if (v.empty() && !(flags & kAlwaysArray)) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v) EncodeValue(w, e);
    w.EndArray();
  } else if constexpr (IsMap<T>::value) {
    w.BeginObject();
    for (const auto& [key, value] : v) {
      w.Key(key);
      EncodeValue(w, value);
    }
    w.EndObject();
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      EncodeValue(w, *v);
    } else {
      w.Null();
    }
  } else {
    static_assert(Record<T>, "field type has no JSON form");
    EncodeRecord(w, v);
  }
}

// Encodes with two-space indentation (indent 0: compact), no final newline.
template <class T>
std::string Marshal(const T& v, int indent = 2) {
  std::string out;
  JsonWriter w(&out, indent);
  EncodeValue(w, v);
  return out;
}

// ---- decoding ----

class Decoder {
 public:
  explicit Decoder(std::string_view in) : r_(in) {}
  JsonReader& reader() { return r_; }

  // Records a type mismatch (the first one wins) and skips the value.
  void Mismatch(const char* json_type, const char* want) {
    if (type_error_.empty()) {
      type_error_ = std::string("cannot decode ") + json_type + " into " +
                    (path_.empty() ? std::string("value") : "field " + Path()) + " (" + want +
                    " expected)";
    }
  }
  void Fail(const std::string& message) {
    if (type_error_.empty()) {
      type_error_ = message + (path_.empty() ? "" : " in field " + Path());
    }
  }
  void Push(std::string_view key) { path_.push_back(key); }
  void Pop() { path_.pop_back(); }

  // Caps the memory that list elements may take (in bytes of the decoded
  // records, counted at their in-memory size): a few bytes of input such as
  // "{}," would otherwise become a record of hundreds of bytes each.
  void LimitListMemory(size_t bytes) { list_budget_ = list_limit_ = bytes; }
  // Charges one list element of `size` bytes; false (and decoding stops)
  // once the budget is spent.
  bool TakeElement(size_t size) {
    if (size <= list_budget_) {
      list_budget_ -= size;
      return true;
    }
    if (limit_error_.empty()) {
      limit_error_ = "lists too large: more than " + std::to_string(list_limit_ >> 20) +
                     " MB of records" + (path_.empty() ? "" : " in field " + Path());
      r_.Fail(limit_error_);
    }
    return false;
  }

  Error Finish() {
    // Input that does not decode is never usable as it is.
    if (!limit_error_.empty()) return Error(ErrorKind::kInvalidInput, limit_error_);
    if (!r_.failed()) r_.AtEnd();
    if (r_.failed()) return Error(ErrorKind::kInvalidInput, "invalid JSON: " + r_.error());
    if (!type_error_.empty()) return Error(ErrorKind::kInvalidInput, type_error_);
    return Error();
  }

 private:
  std::string Path() const {
    std::string p;
    for (auto k : path_) {
      if (!p.empty()) p += '.';
      p += k;
    }
    return p;
  }
  JsonReader r_;
  std::vector<std::string_view> path_;
  std::string type_error_;
  std::string limit_error_;
  size_t list_budget_ = SIZE_MAX;
  size_t list_limit_ = SIZE_MAX;
};

const char* JsonTypeName(JsonReader::Type t);

template <class T>
void DecodeValue(Decoder& d, T& v);

// Index of the field named `key` (exact match first, then case-insensitive).
template <Record T>
int FindField(std::string_view key) {
  static const auto keys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      T::Fields());
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (base::AsciiEqualFold(keys[i], key)) return static_cast<int>(i);
  }
  return -1;
}

template <Record T, size_t... I>
void DecodeFieldAt(Decoder& d, T& r, int index, std::index_sequence<I...>) {
  static constexpr auto fields = T::Fields();
  (void)((static_cast<int>(I) == index ? (DecodeValue(d, r.*(std::get<I>(fields).member)), true)
                                       : false) ||
         ...);
}

template <Record T>
void DecodeRecord(Decoder& d, T& r) {
  auto& rd = d.reader();
  if (!rd.BeginObject()) return;
  constexpr size_t n = std::tuple_size_v<decltype(T::Fields())>;
  std::string_view key;
  while (rd.NextKey(&key)) {
    int idx = FindField<T>(key);
    if (idx < 0) {
      if (!rd.Skip()) return;
      continue;
    }
    d.Push(key);
    DecodeFieldAt(d, r, idx, std::make_index_sequence<n>{});
    d.Pop();
    if (rd.failed()) return;
  }
}

template <class T>
const char* WantName() {
  if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_integral_v<T> || std::is_same_v<T, Duration>)
    return "integer";
  else if constexpr (std::is_floating_point_v<T>)
    return "number";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, Time>)
    return "RFC 3339 time string";
  else if constexpr (IsVector<T>::value)
    return "array";
  else
    return "object";
}

template <class T>
void DecodeValue(Decoder& d, T& v) {
  auto& rd = d.reader();
  auto type = rd.Peek();
  if (type == JsonReader::Type::kInvalid) return;
  if (type == JsonReader::Type::kEnd) {
    rd.Fail("unexpected end of JSON input");
    return;
  }
  if (type == JsonReader::Type::kNull) {
    rd.ReadNull();
    if constexpr (IsVector<T>::value || IsMap<T>::value || IsOptional<T>::value) v = T{};
    return;
  }
  auto mismatch = [&] {
    d.Mismatch(JsonTypeName(type), WantName<T>());
    rd.Skip();
  };
  if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    if (v) inner = *v;
    DecodeValue(d, inner);
    v = std::move(inner);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (type != JsonReader::Type::kBool) return mismatch();
    rd.ReadBool(&v);
  } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, Duration>) {
    if (type != JsonReader::Type::kNumber) return mismatch();
    std::string_view text;
    if (!rd.ReadNumber(&text)) return;
    const char* b = text.data();
    const char* e = b + text.size();
    if constexpr (std::is_floating_point_v<T>) {
      double x = 0;
      auto res = std::from_chars(b, e, x);
      if (res.ec != std::errc() || res.ptr != e) {
        d.Fail("number " + std::string(text) + " out of range");
        return;
      }
      v = static_cast<T>(x);
    } else {
      using I = std::conditional_t<std::is_same_v<T, Duration>, int64_t, T>;
      I x{};
      auto res = std::from_chars(b, e, x);
      if (res.ec != std::errc() || res.ptr != e) {
        d.Fail("number " + std::string(text) + " is not a " + WantName<T>() + " in range");
        return;
      }
      if constexpr (std::is_same_v<T, Duration>) {
        v = Duration(x);
      } else {
        v = x;
      }
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (type != JsonReader::Type::kString) return mismatch();
    std::string scratch;
    std::string_view s;
    if (rd.ReadString(&s, &scratch)) v.assign(s);
  } else if constexpr (std::is_same_v<T, Time>) {
    if (type != JsonReader::Type::kString) return mismatch();
    std::string scratch;
    std::string_view s;
    if (!rd.ReadString(&s, &scratch)) return;
    auto t = Time::ParseRFC3339(s);
    if (!t.ok()) {
      d.Fail(t.error().message());
      return;
    }
    v = t.value();
  } else if constexpr (IsVector<T>::value) {
    if (type != JsonReader::Type::kArray) return mismatch();
    v.clear();
    if (!rd.BeginArray()) return;
    while (rd.NextElement()) {
      if (!d.TakeElement(sizeof(typename T::value_type))) return;
      v.emplace_back();
      DecodeValue(d, v.back());
      if (rd.failed()) return;
    }
  } else if constexpr (IsMap<T>::value) {
    if (type != JsonReader::Type::kObject) return mismatch();
    v.clear();
    if (!rd.BeginObject()) return;
    std::string_view key;
    while (rd.NextKey(&key)) {
      if (!d.TakeElement(sizeof(typename T::value_type))) return;
      std::string name(key);
      typename T::mapped_type value{};
      d.Push(name);
      DecodeValue(d, value);
      d.Pop();
      v[std::move(name)] = std::move(value);
      if (rd.failed()) return;
    }
  } else {
    static_assert(Record<T>, "field type has no JSON form");
    if (type != JsonReader::Type::kObject) return mismatch();
    DecodeRecord(d, v);
  }
}

// Decodes `in` into `*out` (fields absent from the input keep their value).
template <class T>
Error Unmarshal(std::string_view in, T* out) {
  Decoder d(in);
  DecodeValue(d, *out);
  return d.Finish();
}

// As Unmarshal, refusing input whose lists would take more than
// `max_list_bytes` of memory once decoded.
template <class T>
Error UnmarshalBounded(std::string_view in, T* out, size_t max_list_bytes) {
  Decoder d(in);
  d.LimitListMemory(max_list_bytes);
  DecodeValue(d, *out);
  return d.Finish();
}

}  // namespace kestrovan::base::json
