// A streaming JSON writer and a pull reader. The record mapping
// (base/record.h) drives both; they are usable alone for ad-hoc documents.
//
// Writer: two-space indentation (or compact), no final line break, empty
// objects and arrays as "{}" and "[]", floats in their shortest exact form
// (plain decimals from 1e-6 up to 1e21, exponent form outside), non-finite
// floats as null, invalid UTF-8 replaced by U+FFFD.
//
// Reader: strict JSON syntax; strings are decoded (escapes, surrogate
// pairs; invalid UTF-8 becomes U+FFFD); nesting deeper than kMaxDepth is
// refused so hostile input cannot exhaust the stack. The first error stops
// reading and is kept with its byte offset.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace kestrovan::base {

class JsonWriter {
 public:
  // indent 0 writes compact JSON ("{"a":1}").
  explicit JsonWriter(std::string* out, int indent = 2) : out_(out), indent_(indent) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);
  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Double(double v);
  void Bool(bool v);
  void Null();

 private:
  void BeforeValue();
  void Newline(size_t depth);
  std::string* out_;
  int indent_;
  std::vector<uint32_t> counts_;  // values written per open container
  bool after_key_ = false;
};

// Appends `s` as a JSON string literal.
void AppendJsonString(std::string* out, std::string_view s);
// Appends a float the way JsonWriter writes it.
void AppendJsonFloat(std::string* out, double v);

class JsonReader {
 public:
  static constexpr int kMaxDepth = 256;
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject, kEnd, kInvalid };

  explicit JsonReader(std::string_view in) : in_(in) {}

  // The type of the next value (skipping white space); kInvalid on a
  // character that cannot start a value (the error is then set).
  Type Peek();

  bool ReadNull();
  bool ReadBool(bool* v);
  // The number's text, checked against JSON's number grammar.
  bool ReadNumber(std::string_view* text);
  // The decoded string. The view points into the input when the literal has
  // no escapes, else into `scratch`.
  bool ReadString(std::string_view* s, std::string* scratch);

  // Objects: BeginObject, then NextKey until it returns false (at the
  // closing brace, or on error), reading each member's value in between.
  bool BeginObject();
  bool NextKey(std::string_view* key);
  // Arrays: BeginArray, then NextElement until it returns false.
  bool BeginArray();
  bool NextElement();

  // Skips one value of any kind.
  bool Skip();
  // True when nothing but white space remains.
  bool AtEnd();

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  // The first error without its position, and the byte offset it was
  // found at, for callers that say where in their own terms.
  const std::string& reason() const { return reason_; }
  size_t error_offset() const { return error_offset_; }
  size_t offset() const { return pos_; }
  void Fail(std::string message);

 private:
  void SkipSpace();
  bool Expect(char c, const char* context);
  bool ParseString(std::string_view* s, std::string* scratch);
  bool Enter();

  std::string_view in_;
  size_t pos_ = 0;
  std::string error_;
  std::string reason_;
  size_t error_offset_ = 0;
  std::vector<uint32_t> counts_;
  std::deque<std::string> key_store_;  // keys that needed unescaping
  std::string scratch_;
};

}  // namespace kestrovan::base
