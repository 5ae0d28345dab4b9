/*
 * Turns --key command-line values into KeySpec records and back into text, and formats the
 * per-frame parameter table. ParseKeySpecs runs ParseKeySpec over each value, which splits it with
 * SplitFields and parses every field as a 32-bit decimal; FirstKeyOutOfOrder then checks the
 * ascending positions that HostSession::SetKeys needs.
 */
#include "tools/session/key_args.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tools/common/decimal.h"

namespace {

// Splits on every colon and keeps empty fields, so "5::" gives "5", "" and "", and a text without
// colons gives one field.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
    fields.push_back(text.substr(start, colon - start));
  fields.push_back(text.substr(start));
  return fields;
}

}  // namespace

bool ParseKeySpec(const std::string& text, KeySpec* key, std::string* error) {
  const std::vector<std::string> fields = SplitFields(text);
  // Two fields, as in "5:1", or four fields are rejected here before any number is read.
  if (fields.size() != 1 && fields.size() != 3) {
    *error = "bad --key \"" + text + "\": expected POS:MODE:LEVEL or POS";
    return false;
  }
  static const char* const kNames[] = {"position", "mode", "level"};
  int32_t values[3] = {0, 0, 0};
  for (size_t i = 0; i < fields.size(); ++i) {
    int64_t value = 0;
    const DecimalParse parsed = ParseDecimal(fields[i], INT32_MIN, INT32_MAX, &value);
    values[i] = int32_t(value);
    if (parsed == DecimalParse::kOk) continue;
    *error = "bad --key \"" + text + "\": " + kNames[i] + " \"" + fields[i] + "\" " +
             (parsed == DecimalParse::kOutOfRange ? "is outside the 32-bit integer range"
                                                  : "is not an integer");
    return false;
  }
  key->position = values[0];
  // With three fields, "250:0:70" gives position 250, mode 0 and level 70; a single field clears
  // params so the module's default applies.
  if (fields.size() == 3)
    key->params = KeyParams{values[1], values[2]};
  else
    key->params.reset();
  return true;
}

bool ParseKeySpecs(const std::vector<std::string>& texts, std::vector<KeySpec>* keys,
                   std::string* error) {
  // Keys are read up to the first bad one; a key out of order before it is
  // named first, as it comes first on the command line.
  std::vector<KeySpec> parsed;
  std::string badKey;
  for (const std::string& text : texts) {
    KeySpec key{};
    if (!ParseKeySpec(text, &key, &badKey)) break;
    parsed.push_back(key);
  }
  // Parsed is a prefix of texts, so index unordered names the same value in both. For "0", "0",
  // "x" the repeated 0 is reported, not the bad "x".
  const size_t unordered = FirstKeyOutOfOrder(parsed);
  if (unordered < parsed.size()) {
    *error = "bad --key \"" + texts[unordered] + "\": key positions must ascend (" +
             std::to_string(parsed[unordered].position) + " follows " +
             std::to_string(parsed[unordered - 1].position) + ")";
    return false;
  }
  // A value failed to parse; *keys stays as it was, as on every failure.
  if (parsed.size() < texts.size()) {
    *error = badKey;
    return false;
  }
  *keys = std::move(parsed);
  return true;
}

std::string FormatKeySpecs(const std::vector<KeySpec>& keys) {
  std::string text;
  for (const KeySpec& key : keys) {
    if (!text.empty()) text += ' ';
    text += std::to_string(key.position);
    if (key.params)
      text += ":" + std::to_string(key.params->mode) + ":" + std::to_string(key.params->level);
  }
  return text;
}

std::string ParamsTableHeader() { return "frame  position  mode  level\n"; }

std::string ParamsTableRow(int64_t frame, int32_t position, const KeyParams& params) {
  char row[80];
  // Widths 5, 8, 4 and 5 match the lengths of the header's column names, so rows line up under
  // them.
  std::snprintf(row, sizeof row, "%5lld  %8d  %4d  %5d\n", (long long)frame, position, params.mode,
                params.level);
  return row;
}
