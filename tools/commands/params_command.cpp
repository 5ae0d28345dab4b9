// vfhost params: the parameters a module holds in force at each position.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/commands/command_support.h"
#include "tools/commands/commands.h"

int RunParams(const ParamsArgs& args) {
  std::vector<KeySpec> keys;
  std::string error;
  if (!ParseKeySpecs(args.keys, &keys, &error)) return UsageError(error);
  auto module = OpenModule(args.module, &error);
  if (!module) return Fail(error);
  // Without --key, keys go on 0 and frames-1 with default parameters: --frames 10 gives keys at 0
  // and 9, while 1 or fewer gives a lone key at 0.
  if (keys.empty())
    keys = args.frames > 1
               ? std::vector<KeySpec>{{0, std::nullopt}, {args.frames - 1, std::nullopt}}
               : std::vector<KeySpec>{{0, std::nullopt}};
  HostSession session(*module);
  if (!session.SetKeys(keys, &error)) return Fail(ModuleName(*module) + ": " + error);
  std::string table = ParamsTableHeader();
  // With --frames 0 or less, the loop is skipped and only the header is printed.
  for (int32_t frame = 0; frame < args.frames; ++frame) {
    const int32_t position = session.HeldPosition(frame);
    KeyParams params{0, 0};
    // A failure ends the command before anything is printed, because the table is gathered in a
    // string first.
    if (session.GetParams(position, &params) != VF_OK)
      return Fail(ModuleFailure(session, ModuleName(*module) + ": no parameters at position " +
                                             std::to_string(position)));
    table += ParamsTableRow(frame, position, params);
  }
  std::fputs(table.c_str(), stdout);
  return 0;
}
