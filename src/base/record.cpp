/*
 * Supplies the JSON type names that DecodeValue puts into its type mismatch messages.
 */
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
    // DecodeValue returns on kInvalid and kEnd before it needs a name for them.
    default:
      return "value";
  }
}

}  // namespace kestrovan::base::json
