#include "base/record.h"

namespace kestrovan::base::json {

const char* JsonTypeName(JsonReader::Type t) {
  switch (t) {
    case JsonReader::Type::kNull:
      return "null";
    case JsonReader::Type::kBool:
      return "boolean";
    case JsonReader::Type::kNumber:
      return "number";
    case JsonReader::Type::kString:
      return "string";
    case JsonReader::Type::kArray:
      return "array";
    case JsonReader::Type::kObject:
      return "object";
    default:
      return "value";
  }
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kestrovan::base::json
