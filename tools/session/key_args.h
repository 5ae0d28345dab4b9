// The keys of a command line: "--key POS:MODE:LEVEL", or "--key POS" for a
// key with the module's default parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/session/host_session.h"

// One --key value; false with a reason naming the value.
bool ParseKeySpec(const std::string& text, KeySpec* key, std::string* error);
// All --key values, which must name ascending positions.
bool ParseKeySpecs(const std::vector<std::string>& texts, std::vector<KeySpec>* keys,
                   std::string* error);
// Keys as the command line writes them, for messages: "0:0:10 9 250:0:70".
std::string FormatKeySpecs(const std::vector<KeySpec>& keys);

// The table of parameters per frame that `vfhost params` prints and
// `vfhost render --params-log` writes: frame, the position the host asked the
// module about (see HostSession::HeldPosition), mode and level.
std::string ParamsTableHeader();
std::string ParamsTableRow(int64_t frame, int32_t position, const KeyParams& params);
