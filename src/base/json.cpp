/*
 * Writes JSON piece by piece into a caller's string and reads it back by pulling one value at a
 * time. Both sides keep a stack, counts_, with one entry per open container; it decides where a
 * comma belongs, and in the writer also the indentation. Writer calls pass through BeforeValue or
 * Key, which put separators in front of the value. Reader calls move pos_ forward over the input,
 * and the first Fail makes the later read calls return false. Loops over NextKey or NextElement
 * end the same way at a closing bracket and on an error, so callers must then ask failed().
 */
#include "base/json.h"

#include "base/strings.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrovan::base {

namespace {

const char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at p (p < end), or 0.
size_t ValidRune(const unsigned char* p, const unsigned char* end) {
  return Utf8SequenceLength(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(end - p)), 0);
}

// Expects a code point that is no surrogate, which ParseString ensures by replacing unpaired ones
// first. U+00E9 takes the two-byte branch: 0xE9 >> 6 is 3 and gives 0xC3, the low six bits 0x29
// give 0xA9.
void AppendUtf8(std::string* out, uint32_t c) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// U+FFFD in UTF-8. Writer and reader both put in one for each invalid byte and then go on with the
// next byte.
const char kReplacement[] = "\xEF\xBF\xBD";

// Shows a character in an error message: printable ASCII in quotes, other bytes in hex, such as
// 0x0a for a line feed. The cast keeps a byte above 0x7F from being sign-extended to eight hex
// digits.
std::string Describe(char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned char>(c));
  return buf;
}

}  // namespace

// Bytes that need no change are not copied singly. They collect between run and p and are appended
// in one piece when an escape or an invalid byte interrupts them, and once more at the end. Each
// branch that writes a substitute must therefore flush first and set run behind the bytes it
// replaced.
void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto* end = p + s.size();
  const unsigned char* run = p;  // start of bytes copied unchanged
  while (p < end) {
    unsigned char b = *p;
    if (b >= 0x20 && b != '"' && b != '\\' && b < 0x80) {
      ++p;
      continue;
    }
    size_t n = b < 0x80 ? 1 : ValidRune(p, end);
    if (n > 1) {
      // U+2028 and U+2029 break JavaScript string literals; escape them.
      if (n == 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
        out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        out->append(p[2] == 0xA8 ? "\\u2028" : "\\u2029");
        p += 3;
        run = p;
        continue;
      }
      p += n;
      continue;
    }
    out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
    if (n == 0) {
      out->append(kReplacement);
    } else if (b == '"') {
      out->append("\\\"");
    } else if (b == '\\') {
      out->append("\\\\");
    } else if (b == '\n') {
      out->append("\\n");
    } else if (b == '\r') {
      out->append("\\r");
    } else if (b == '\t') {
      out->append("\\t");
    } else {
      out->append("\\u00");
      out->push_back(kHex[b >> 4]);
      out->push_back(kHex[b & 15]);
    }
    ++p;
    run = p;
  }
  out->append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
  out->push_back('"');
}

void AppendJsonFloat(std::string* out, double v) {
  if (!std::isfinite(v)) {
    out->append("null");
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  std::to_chars_result r;
  // Zero is excluded here and takes the fixed form, though it is below 1e-6. Without a precision
  // argument, to_chars gives the shortest digits that read back as the same double.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    // "1e-07" reads better as "1e-7".
    size_t n = static_cast<size_t>(r.ptr - buf);
    // to_chars writes at least two exponent digits. For "1e-07" n is 5, so the 7 moves over the 0
    // and the length drops to 4; "1e-10" has no 0 in that place and stays. Positive exponents
    // start at 21 here and need no such step.
    if (n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
      buf[n - 2] = buf[n - 1];
      --r.ptr;
    }
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  }
  out->append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonWriter::Newline(size_t depth) {
  out_->push_back('\n');
  out_->append(depth * static_cast<size_t>(indent_), ' ');
}

// Every value passes through here before it is written. After a key, Key has already counted the
// member and written its comma and line break, so only the flag is cleared. At top level there is
// no container and nothing to separate. Otherwise this is an array element, which gets a comma
// unless it is the first.
void JsonWriter::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_->push_back(',');
  if (indent_ > 0) Newline(counts_.size());
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  counts_.push_back(0);
}

void JsonWriter::EndObject() {
  // Needs an open container. The count is read before the pop, so an empty object stays "{}" on
  // one line, and the line break comes after it, so the closing brace is indented like the line
  // that opened the object.
  bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && indent_ > 0) Newline(counts_.size());
  out_->push_back('}');
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  counts_.push_back(0);
}

void JsonWriter::EndArray() {
  bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && indent_ > 0) Newline(counts_.size());
  out_->push_back(']');
}

// Valid only inside an open object, and a value must follow. In compact form, the keys a and b
// with the values 1 and 2 give {"a":1,"b":2}: the second key finds a count of 1 and writes the
// comma.
void JsonWriter::Key(std::string_view key) {
  if (counts_.back()++ > 0) out_->push_back(',');
  if (indent_ > 0) Newline(counts_.size());
  AppendJsonString(out_, key);
  out_->append(indent_ > 0 ? ": " : ":");
  after_key_ = true;
}

void JsonWriter::String(std::string_view s) {
  BeforeValue();
  AppendJsonString(out_, s);
}

void JsonWriter::Int(int64_t v) {
  BeforeValue();
  // The longest value, -9223372036854775808, has 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonWriter::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_->append(buf, static_cast<size_t>(r.ptr - buf));
}

void JsonWriter::Double(double v) {
  BeforeValue();
  AppendJsonFloat(out_, v);
}

void JsonWriter::Bool(bool v) {
  BeforeValue();
  out_->append(v ? "true" : "false");
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
}

// ---- reader ----

void JsonReader::Fail(std::string message) {
  // Later failures are ignored, so the message that reaches the caller names the original cause
  // and place. The offset comes from pos_, which is why callers move pos_ to the offending byte
  // before they call this.
  if (!error_.empty()) return;
  error_ = message + " at offset " + std::to_string(pos_);
  reason_ = std::move(message);
  error_offset_ = pos_;
}

void JsonReader::SkipSpace() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// Judges by the first character and consumes white space only. "tru" is thus reported as kBool,
// and ReadBool is the one to refuse it.
JsonReader::Type JsonReader::Peek() {
  if (failed()) return Type::kInvalid;
  SkipSpace();
  if (pos_ >= in_.size()) return Type::kEnd;
  switch (in_[pos_]) {
    case 'n':
      return Type::kNull;
    case 't':
    case 'f':
      return Type::kBool;
    case '"':
      return Type::kString;
    case '[':
      return Type::kArray;
    case '{':
      return Type::kObject;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Type::kNumber;
    default:
      Fail("invalid character " + Describe(in_[pos_]) + " looking for beginning of value");
      return Type::kInvalid;
  }
}

bool JsonReader::Expect(char c, const char* context) {
  SkipSpace();
  if (pos_ < in_.size() && in_[pos_] == c) {
    ++pos_;
    return true;
  }
  if (pos_ >= in_.size()) {
    Fail(std::string("unexpected end of JSON input ") + context);
  } else {
    Fail("invalid character " + Describe(in_[pos_]) + " " + context);
  }
  return false;
}

bool JsonReader::ReadNull() {
  if (failed()) return false;
  SkipSpace();
  // Near the end of the input substr returns fewer than four characters and the comparison simply
  // fails. What follows the word is not examined, so in "nullx" the x is left for the next call to
  // refuse.
  if (in_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  Fail("invalid literal, expected null");
  return false;
}

bool JsonReader::ReadBool(bool* v) {
  if (failed()) return false;
  SkipSpace();
  if (in_.substr(pos_, 4) == "true") {
    pos_ += 4;
    *v = true;
    return true;
  }
  if (in_.substr(pos_, 5) == "false") {
    pos_ += 5;
    *v = false;
    return true;
  }
  Fail("invalid literal, expected true or false");
  return false;
}

// Scans with the local index i and moves pos_ once the whole number is accepted, or to the
// offending character on an error. The text is not converted, so range and precision are left to
// the caller.
bool JsonReader::ReadNumber(std::string_view* text) {
  if (failed()) return false;
  SkipSpace();
  size_t start = pos_, n = in_.size();
  auto digit = [&](size_t i) { return i < n && in_[i] >= '0' && in_[i] <= '9'; };
  size_t i = pos_;
  if (i < n && in_[i] == '-') ++i;
  if (!digit(i)) {
    pos_ = i;
    Fail("invalid number");
    return false;
  }
  // A leading zero ends the integer part. From "012" this returns "0", and the 1 is then refused
  // by whatever reads on, such as AtEnd or Expect.
  if (in_[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < n && in_[i] == '.') {
    ++i;
    if (!digit(i)) {
      pos_ = i;
      Fail("invalid number: digit expected after decimal point");
      return false;
    }
    while (digit(i)) ++i;
  }
  if (i < n && (in_[i] == 'e' || in_[i] == 'E')) {
    ++i;
    if (i < n && (in_[i] == '+' || in_[i] == '-')) ++i;
    if (!digit(i)) {
      pos_ = i;
      Fail("invalid number: digit expected in exponent");
      return false;
    }
    while (digit(i)) ++i;
  }
  pos_ = i;
  *text = in_.substr(start, i - start);
  return true;
}

bool JsonReader::ParseString(std::string_view* s, std::string* scratch) {
  // pos_ is at the opening quote.
  size_t start = ++pos_;
  const size_t n = in_.size();
  const char* d = in_.data();
  // Fast path: plain ASCII with no escapes.
  size_t i = start;
  while (i < n) {
    auto b = static_cast<unsigned char>(d[i]);
    if (b == '"') {
      *s = in_.substr(start, i - start);
      pos_ = i + 1;
      return true;
    }
    if (b == '\\' || b < 0x20 || b >= 0x80) break;
    ++i;
  }
  // Reached at the first byte that needs a closer look, or at the end of the input. The plain
  // bytes so far are copied, and from here on the result is built in scratch, so the returned view
  // holds only until scratch is changed.
  scratch->assign(d + start, i - start);
  auto* u = reinterpret_cast<const unsigned char*>(d);
  while (i < n) {
    unsigned char b = u[i];
    if (b == '"') {
      pos_ = i + 1;
      *s = *scratch;
      return true;
    }
    if (b < 0x20) {
      pos_ = i;
      Fail("invalid character " + Describe(static_cast<char>(b)) + " in string literal");
      return false;
    }
    if (b >= 0x80) {
      size_t r = ValidRune(u + i, u + n);
      if (r == 0) {
        scratch->append(kReplacement);
        ++i;
      } else {
        scratch->append(d + i, r);
        i += r;
      }
      continue;
    }
    if (b != '\\') {
      scratch->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // A backslash as the last byte has no escape letter, so the loop ends and the string is
    // reported as unterminated.
    if (i + 1 >= n) break;
    char e = d[i + 1];
    i += 2;
    switch (e) {
      case '"':
        scratch->push_back('"');
        break;
      case '\\':
        scratch->push_back('\\');
        break;
      case '/':
        scratch->push_back('/');
        break;
      case 'b':
        scratch->push_back('\b');
        break;
      case 'f':
        scratch->push_back('\f');
        break;
      case 'n':
        scratch->push_back('\n');
        break;
      case 'r':
        scratch->push_back('\r');
        break;
      case 't':
        scratch->push_back('\t');
        break;
      case 'u': {
        auto hex4 = [&](size_t at, uint32_t* out) {
          if (at + 4 > n) return false;
          uint32_t v = 0;
          for (size_t k = 0; k < 4; ++k) {
            char h = d[at + k];
            v <<= 4;
            if (h >= '0' && h <= '9')
              v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
              v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
              v |= static_cast<uint32_t>(h - 'A' + 10);
            else
              return false;
          }
          *out = v;
          return true;
        };
        uint32_t c;
        if (!hex4(i, &c)) {
          pos_ = i;
          Fail("invalid character in \\u hexadecimal character escape");
          return false;
        }
        i += 4;
        if (c >= 0xD800 && c < 0xDC00) {
          uint32_t lo;
          if (i + 1 < n && d[i] == '\\' && d[i + 1] == 'u' && hex4(i + 2, &lo) && lo >= 0xDC00 &&
              lo < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            i += 6;
          } else {
            c = 0xFFFD;
          }
        } else if (c >= 0xDC00 && c < 0xE000) {
          c = 0xFFFD;
        }
        AppendUtf8(scratch, c);
        break;
      }
      default:
        // i is already past the escape, so i - 1 is the offset of the letter after the backslash.
        pos_ = i - 1;
        Fail("invalid character " + Describe(e) + " in string escape code");
        return false;
    }
  }
  pos_ = n;
  Fail("unexpected end of JSON input in string literal");
  return false;
}

bool JsonReader::ReadString(std::string_view* s, std::string* scratch) {
  if (failed()) return false;
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '"') {
    Fail("string expected");
    return false;
  }
  return ParseString(s, scratch);
}

// Expects pos_ at the opening bracket. With 256 containers open the next one is refused; this also
// bounds the recursion in Skip, since each nested level there has to pass through here.
bool JsonReader::Enter() {
  if (counts_.size() >= static_cast<size_t>(kMaxDepth)) {
    Fail("exceeded max depth");
    return false;
  }
  ++pos_;
  counts_.push_back(0);
  return true;
}

bool JsonReader::BeginObject() {
  if (failed()) return false;
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '{') {
    Fail("object expected");
    return false;
  }
  return Enter();
}

bool JsonReader::NextKey(std::string_view* key) {
  if (failed()) return false;
  SkipSpace();
  if (pos_ < in_.size() && in_[pos_] == '}') {
    ++pos_;
    counts_.pop_back();
    return false;
  }
  // The count is raised in the same step that tests it, so the first member needs no comma and
  // later ones do. In {"a":1,} the comma is consumed and the closing brace is then refused as the
  // start of a key.
  if (counts_.back()++ > 0 && !Expect(',', "after object key:value pair")) return false;
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '"') {
    if (pos_ >= in_.size())
      Fail("unexpected end of JSON input in object");
    else
      Fail("invalid character " + Describe(in_[pos_]) +
           " looking for beginning of object key string");
    return false;
  }
  if (!ParseString(key, &scratch_)) return false;
  // Equal pointers mean that the key was decoded into scratch_ and does not point into the input.
  // A deque does not move its elements on push_back, so earlier key views stay valid while the
  // reader lives; entries are not removed before that.
  if (key->data() == scratch_.data()) {
    // Keep unescaped keys stable while nested values reuse the scratch.
    key_store_.push_back(scratch_);
    *key = key_store_.back();
  }
  return Expect(':', "after object key");
}

bool JsonReader::BeginArray() {
  if (failed()) return false;
  SkipSpace();
  if (pos_ >= in_.size() || in_[pos_] != '[') {
    Fail("array expected");
    return false;
  }
  return Enter();
}

bool JsonReader::NextElement() {
  if (failed()) return false;
  SkipSpace();
  if (pos_ < in_.size() && in_[pos_] == ']') {
    ++pos_;
    counts_.pop_back();
    return false;
  }
  // After a comma this returns true without looking at what follows. In [1,] the closing bracket
  // is therefore refused by the call that reads the next value.
  if (counts_.back()++ > 0 && !Expect(',', "after array element")) return false;
  return true;
}

// Reads the value with the ordinary methods and drops the result, so skipped parts are held to the
// same syntax. Containers recurse, and failed() tells a proper end of the loop from an error.
bool JsonReader::Skip() {
  switch (Peek()) {
    case Type::kNull:
      return ReadNull();
    case Type::kBool: {
      bool b;
      return ReadBool(&b);
    }
    case Type::kNumber: {
      std::string_view t;
      return ReadNumber(&t);
    }
    case Type::kString: {
      std::string_view t;
      return ReadString(&t, &scratch_);
    }
    case Type::kArray:
      if (!BeginArray()) return false;
      while (NextElement()) {
        if (!Skip()) return false;
      }
      return !failed();
    case Type::kObject: {
      if (!BeginObject()) return false;
      std::string_view k;
      while (NextKey(&k)) {
        if (!Skip()) return false;
      }
      return !failed();
    }
    case Type::kEnd:
      Fail("unexpected end of JSON input");
      return false;
    case Type::kInvalid:
      return false;
  }
  return false;
}

// Also turns leftover text into an error, so after a false result the reason can be read from
// error(). Call it once the top-level value has been read.
bool JsonReader::AtEnd() {
  if (failed()) return false;
  SkipSpace();
  if (pos_ < in_.size()) {
    Fail("invalid character " + Describe(in_[pos_]) + " after top-level value");
    return false;
  }
  return true;
}

}  // namespace kestrovan::base
