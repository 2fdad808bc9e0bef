// The configuration items and symbologies by name, and the fields of their
// records: where each sits, its mask bit and its tag, so that get and set work
// on any field by its name (or its six-letter tag).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qmxImgrSdk.h"

namespace qmxtool {

enum class FieldType {
  Int,       // a 32-bit number
  Parity,    // a letter N, O, E, M or S kept as its code
  Text,      // a character array of `size` bytes
  Sequence,  // the entries of the decode sequence
};

struct Field {
  const char* name;
  size_t offset;
  FieldType type;
  size_t size;      // Text: the array's size
  uint32_t mask;    // 0: the record has no mask
  const char* tag;  // "" when the field has none
  bool readOnly;
};

struct Item {
  const char* name;
  ConfigItem_t id;
  uint32_t size;
  uint32_t fullMask;  // 0: the record has no mask
  std::vector<Field> fields;
};

const std::vector<Item>& Items();
const Item* FindItem(const std::string& name);
// Case does not matter; a field's tag works as well.
const Field* FindField(const Item& item, const std::string& name);

enum class SymbologyKind { Flags, Range, Ocr };

struct Symbology {
  const char* name;
  Symbology_t id;
  SymbologyKind kind;
};

const std::vector<Symbology>& Symbologies();
const Symbology* FindSymbology(const std::string& name);
// The fields of a symbology's record (flags, minLength, maxLength, the OCR texts).
const std::vector<Field>& SymbologyFields(SymbologyKind kind);
uint32_t SymbologyRecordSize(SymbologyKind kind);

// The option bits of the flags word by name ("check-char" for SYMBOLOGY_CHECK_CHAR).
struct FlagBit {
  const char* name;
  uint32_t bit;
};
const std::vector<FlagBit>& FlagBits();

// A field's value in a record as text (Int and Parity as their text, Text up to
// its zero byte) and the reverse; Parse gives false with *why for a bad value.
std::string FieldText(const Field& f, const unsigned char* record);
bool ParseField(const Field& f, const std::string& value, unsigned char* record, std::string* why);
// Whole numbers in decimal or 0x hex, within 32 bits.
bool ParseInt(const std::string& text, int64_t& out);

}  // namespace qmxtool
