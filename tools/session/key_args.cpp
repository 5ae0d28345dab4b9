#include "tools/session/key_args.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

enum class Parsed { kOk, kNotInteger, kOutOfRange };

// A whole decimal 32-bit integer, optionally signed; nothing else around it.
Parsed ParseInt32(const std::string& text, int32_t* value) {
  const size_t firstDigit = text.empty() || (text[0] != '+' && text[0] != '-') ? 0 : 1;
  if (firstDigit == text.size() ||
      text.find_first_not_of("0123456789", firstDigit) != std::string::npos)
    return Parsed::kNotInteger;
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return Parsed::kOutOfRange;
  *value = int32_t(parsed);
  return Parsed::kOk;
}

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
  if (fields.size() != 1 && fields.size() != 3) {
    *error = "bad --key \"" + text + "\": expected POS:MODE:LEVEL or POS";
    return false;
  }
  static const char* const kNames[] = {"position", "mode", "level"};
  int32_t values[3] = {0, 0, 0};
  for (size_t i = 0; i < fields.size(); ++i) {
    const Parsed parsed = ParseInt32(fields[i], &values[i]);
    if (parsed == Parsed::kOk) continue;
    *error = "bad --key \"" + text + "\": " + kNames[i] + " \"" + fields[i] + "\" " +
             (parsed == Parsed::kOutOfRange ? "is outside the 32-bit integer range"
                                            : "is not an integer");
    return false;
  }
  key->position = values[0];
  if (fields.size() == 3)
    key->params = KeyParams{values[1], values[2]};
  else
    key->params.reset();
  return true;
}

bool ParseKeySpecs(const std::vector<std::string>& texts, std::vector<KeySpec>* keys,
                   std::string* error) {
  std::vector<KeySpec> parsed;
  for (const std::string& text : texts) {
    KeySpec key{};
    if (!ParseKeySpec(text, &key, error)) return false;
    if (!parsed.empty() && key.position <= parsed.back().position) {
      *error = "bad --key \"" + text + "\": key positions must ascend (" +
               std::to_string(key.position) + " follows " + std::to_string(parsed.back().position) +
               ")";
      return false;
    }
    parsed.push_back(key);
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
  std::snprintf(row, sizeof row, "%5lld  %8d  %4d  %5d\n", (long long)frame, position, params.mode,
                params.level);
  return row;
}
