// The three modules as Windows loads them and a Windows host calls them: the
// real loader, string resources, global memory, and the calling conventions
// of 32-bit x86.
#include <float.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "host/plugin_api.h"
#include "host/vft32.h"
#include "plugin/host_library_call.h"
#include "tests/support/test_support.h"
#include "tests/windows/call_probe.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/picture.h"
#include "tools/session/host_session.h"

namespace {

// One parameter of the suite: a module and the colour its texts and FilterInfo block name.
struct Variant {
  const char* module;  // file name without ".vft"
  const char* colour;
};

const Variant kVariants[] = {{"SundBlue", "Blue"}, {"SundRed", "Red"}, {"SundGreen", "Green"}};

// The module name becomes the test name suffix, e.g. AllModules/WindowsModuleTest.X/SundBlue.
std::string VariantName(const testing::TestParamInfo<Variant>& info) { return info.param.module; }

// GoogleTest finds this through argument-dependent lookup and prints the module name instead of
// the struct's raw bytes.
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.module; }

// The texts every module must carry, by string ID.
std::vector<std::pair<UINT, std::string>> ExpectedStrings(const Variant& variant) {
  const std::string colour = variant.colour;
  // The first entry is string 2, which the out-of-memory test reads back as
  // ExpectedStrings(...)[0].
  return {
      {2, kOutOfMemoryText},         {300, "Kestrovale Sundermark " + colour},
      {310, "Sundermark " + colour}, {320, "Kestrovale"},
      {360, "Sundermark " + colour}, {370, "Kestrovale"},
  };
}

class WindowsModuleTest : public testing::TestWithParam<Variant> {
 protected:
  // Each test gets the module opened through PluginModule and the same module's handle from the
  // Windows loader.
  void SetUp() override {
    std::string error;
    module_ = PluginModule::Open(ResolveModulePath(GetParam().module), &error);
    ASSERT_NE(module_, nullptr) << error;
    // GetModuleHandleA finds the module only if it is already loaded under the name
    // "<module>.vft", so this asserts that Open went through the real loader.
    handle_ = GetModuleHandleA((std::string(GetParam().module) + ".vft").c_str());
    ASSERT_NE(handle_, nullptr);
    // ShownMessages is shared by all tests, so it is emptied here and each test sees only its own
    // messages.
    ShownMessages().clear();
  }

  // A session whose keys the module has taken over, so that keyProc is the
  // module's own KeyProc.
  std::unique_ptr<HostSession> SessionWithKeys(const std::vector<KeySpec>& keys) {
    auto session = std::make_unique<HostSession>(*module_);
    std::string error;
    // The failure is recorded with EXPECT and the session is still returned; callers that need
    // keyProc assert on it themselves.
    EXPECT_TRUE(session->SetKeys(keys, &error)) << error;
    return session;
  }

  std::unique_ptr<PluginModule> module_;
  HMODULE handle_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(AllModules, WindowsModuleTest, testing::ValuesIn(kVariants), VariantName);

// --- Loading and describing. ---

TEST_P(WindowsModuleTest, StringResourcesHoldTheModuleTexts) {
  for (const auto& [id, text] : ExpectedStrings(GetParam())) {
    char buffer[128];
    // LoadStringA returns the length without the terminator, and 0 when the string is missing.
    const int length = LoadStringA(handle_, id, buffer, sizeof buffer);
    // A non-positive length gives an empty string, so a missing ID fails as a mismatch with its ID
    // in the message.
    EXPECT_EQ(std::string(buffer, size_t(length > 0 ? length : 0)), text) << "string " << id;
  }
}

TEST_P(WindowsModuleTest, DescriptionBlockIsExactAndExactly288Bytes) {
  // The buffer is longer than the block and prefilled with 0xCD, so any byte written past the
  // expected block shows as a changed sentinel.
  std::vector<uint8_t> copied(300, 0xCD);
  EXPECT_EQ(module_->express(reinterpret_cast<FilterInfo*>(copied.data())), 1);
  const std::vector<uint8_t> expected = ExpectedFilterInfo(GetParam().colour);
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(copied[i], expected[i]) << "FilterInfo byte 0x" << std::hex << i;
  for (size_t i = expected.size(); i < copied.size(); ++i)
    EXPECT_EQ(copied[i], 0xCD) << "written past the block at byte " << i;
  // A null pointer still returns 1, so the host can ask for the result without a buffer.
  EXPECT_EQ(module_->express(nullptr), 1);
}

TEST_P(WindowsModuleTest, ExportsResolveByTheirUndecoratedNames) {
  for (const char* name : {"vfAction", "vfExpress", "vfGetInfo"}) {
    EXPECT_NE(GetProcAddress(handle_, name), nullptr) << name;
    // The underscore-decorated name must not resolve, so the host can look up each export by its
    // plain name only.
    EXPECT_EQ(GetProcAddress(handle_, ("_" + std::string(name)).c_str()), nullptr) << name;
  }
}

// --- Calling conventions. ---

TEST_P(WindowsModuleTest, ExportsLeaveTheirArgumentsToTheCaller) {
  // bytesPopped of 0 means the callee left its arguments on the stack, the cdecl convention every
  // export must follow.
  ProbedCall express = ProbeCall(reinterpret_cast<const void*>(module_->express), {0});
  EXPECT_EQ(express.result, 1u);
  EXPECT_EQ(express.bytesPopped, 0u) << "vfExpress";

  ProbedCall getInfo = ProbeCall(reinterpret_cast<const void*>(module_->getInfo), {0, 0, 2, 0});
  EXPECT_EQ(getInfo.result, 1u);
  EXPECT_EQ(getInfo.bytesPopped, 0u) << "vfGetInfo";

  // A single key at position 0 with level 10, so VFA_GETPARAMS must report that level.
  auto session = SessionWithKeys({{0, KeyParams{0, 10}}});
  KeyParams params{-1, -1};
  ActionRecord record = session->MakeRecord(VFA_GETPARAMS);
  record.paramsOut = &params;
  // vfAction takes two arguments: 0 and the address of the record.
  ProbedCall action = ProbeCall(reinterpret_cast<const void*>(module_->action), {0, Arg(&record)});
  EXPECT_EQ(action.result, 1u);
  EXPECT_EQ(action.bytesPopped, 0u) << "vfAction";
  EXPECT_EQ(params.level, 10);
}

TEST_P(WindowsModuleTest, KeyCallbackRemovesItsOwnArguments) {
  auto session = SessionWithKeys({{0, std::nullopt}, {9, std::nullopt}});
  // keyProc is only set once the module has taken over the keys.
  ASSERT_NE(session->keys().keyProc, nullptr);
  // Operation 7 does nothing and succeeds.
  ProbedCall call =
      ProbeCall(reinterpret_cast<const void*>(session->keys().keyProc), {7, 0, 0, 0, 0});
  EXPECT_EQ(call.result, 1u);
  // Five 4-byte arguments removed by the callee: 5 * 4 = 20, as stdcall does.
  EXPECT_EQ(call.bytesPopped, 20u);
}

TEST_P(WindowsModuleTest, RendersWhenTheHostLeavesTheStackOnlyWordAligned) {
  auto session = SessionWithKeys({{0, std::nullopt}, {9, std::nullopt}});
  const Picture source = MakeTestPicture(64, 16);
  Picture expected;
  // Rendered once the normal way as a reference for the probed call below.
  ASSERT_EQ(RenderPicture(*session, source, 5, &expected), 1);

  // The job supplies the instance that the probed VFA_RENDER needs; Begin must succeed first.
  RenderJob job(*session, source.header());
  ASSERT_EQ(job.Begin(), 1);
  BITMAPINFOHEADER header = source.header();
  Picture rendered = Picture::Blank(source.width, source.height);
  ActionRecord record = session->MakeRecord(VFA_RENDER);
  record.position = 5;
  record.bitmapInfo = &header;
  // The record's field is non-const, but the module only reads the source bits.
  record.srcBits = const_cast<uint8_t*>(source.bits.data());
  record.dstBits = rendered.bits.data();
  record.instance = job.instance();
  // Here the module runs with the stack 8 bytes off a 16-byte boundary, and its output must match
  // the reference byte for byte.
  ProbedCall call = ProbeCall(reinterpret_cast<const void*>(module_->action), {0, Arg(&record)});
  EXPECT_EQ(call.result, 1u);
  EXPECT_EQ(call.bytesPopped, 0u);
  EXPECT_TRUE(rendered.bits == expected.bits);
}

TEST_P(WindowsModuleTest, ShowsTheOutOfMemoryTextThroughTheHostsStdcallCallback) {
  // A sequence the host library refuses to duplicate.
  KeySequence refused{};
  refused.count = -1;
  // Zero-initialised and not made by a session; only the three fields below are set.
  ActionRecord record{};
  record.action = VFA_SETKEYS;
  record.keySeq = &refused;
  record.messageProc = RecordMessage;
  ProbedCall call = ProbeCall(reinterpret_cast<const void*>(module_->action), {0, Arg(&record)});
  EXPECT_EQ(call.result, 0u);
  EXPECT_EQ(call.bytesPopped, 0u);
  // Exactly one message must be shown, no more; its text must be string 2 of the module.
  ASSERT_EQ(ShownMessages().size(), 1u);
  EXPECT_EQ(ShownMessages()[0].kind, 1);
  EXPECT_EQ(ShownMessages()[0].arg2, 0);
  EXPECT_EQ(ShownMessages()[0].text, ExpectedStrings(GetParam())[0].second);
  EXPECT_EQ(ShownMessages()[0].arg4, 0);
}

// --- Calls into the host library, whichever way it returns. ---

// A host library function of each convention, noting what it received.
uint32_t g_received[4];
// The result spells the arguments in order when each is one digit, e.g. 9, 8, 7, 6 gives 9876, so
// a swapped order changes it.
uint32_t Receive(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  g_received[0] = a, g_received[1] = b, g_received[2] = c, g_received[3] = d;
  return a * 1000 + b * 100 + c * 10 + d;
}
// Both wrappers have the same signature and differ only in who removes the 16 bytes of arguments.
__attribute__((cdecl)) uint32_t LeavesItsArguments(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return Receive(a, b, c, d);
}
__attribute__((stdcall)) uint32_t RemovesItsArguments(uint32_t a, uint32_t b, uint32_t c,
                                                      uint32_t d) {
  return Receive(a, b, c, d);
}

// A plain call to a function that removes its own arguments leaves the
// caller's stack pointer 16 bytes off, which crashes the caller; the
// modules' call helper leaves it where it was for both kinds.
TEST(HostLibraryCall, KeepsTheCallersStackWhetherOrNotTheCalleeRemovesItsArguments) {
  // A pointer type without a convention attribute, as the modules declare the host library's
  // functions; CallHostLibrary has to cope with either callee behind it.
  typedef uint32_t (*AsDeclared)(uint32_t, uint32_t, uint32_t, uint32_t);
  const struct {
    const char* what;
    const void* function;
    // Bytes the callee itself removes: 0 for cdecl, 4 * 4 = 16 for stdcall.
    uint32_t plainCallOffBy;
  } cases[] = {
      {"cdecl", reinterpret_cast<const void*>(&LeavesItsArguments), 0},
      {"stdcall", reinterpret_cast<const void*>(&RemovesItsArguments), 16},
  };
  for (auto c : cases) {
    EXPECT_EQ(ProbeCall(c.function, {1, 2, 3, 4}).bytesPopped, c.plainCallOffBy) << c.what;

    const uint32_t words[] = {5, 6, 7, 8};
    // CallKeepingStack is given the function, a pointer to the four words and their count; it must
    // pop nothing itself and forward 5, 6, 7, 8 so the result reads 5678.
    ProbedCall kept = ProbeCall(reinterpret_cast<const void*>(&CallKeepingStack),
                                {Arg(c.function), Arg(words), 4});
    EXPECT_EQ(kept.bytesPopped, 0u) << c.what;
    EXPECT_EQ(kept.result, 5678u) << c.what;

    auto declared = reinterpret_cast<AsDeclared>(const_cast<void*>(c.function));
    // Besides the result, g_received proves the arguments arrived in the order they were written.
    EXPECT_EQ(CallHostLibrary(declared, 9, 8, 7, 6), 9876u) << c.what;
    EXPECT_EQ(std::vector<uint32_t>(g_received, g_received + 4),
              (std::vector<uint32_t>{9, 8, 7, 6}))
        << c.what << ": arguments in order";
  }
}

// The Vft32.dll this program runs with: its four functions all follow one
// convention (SUND_HOST_LIBRARY_CONVENTION, when set, says which), and the
// call helper holds with it. The rest of the suite runs the modules with it.
TEST(HostLibraryCall, HoldsWithTheHostLibraryLoaded) {
  // The library must already be loaded in this process; the test does not load it.
  HMODULE library = GetModuleHandleA("Vft32.dll");
  ASSERT_NE(library, nullptr);
  // Optional: when unset, only agreement among the four functions is checked.
  const char* expected = std::getenv("SUND_HOST_LIBRARY_CONVENTION");
  // Arguments each function refuses at once.
  const struct {
    const char* name;
    std::vector<uint32_t> args;
  } functions[] = {{"vft32DupKeySeq", {0, 0, 8}},
                   {"vft32FindKey", {0, 0, 0, 0}},
                   {"IsSameOption", {0, 0, 0, 0, 8}},
                   {"MakeFilm", {0, 0, 0, uint32_t(-1)}}};
  // Counts the functions that removed their own arguments; it must end at 0 or 4.
  int removing = 0;
  for (const auto& f : functions) {
    const void* function = reinterpret_cast<const void*>(GetProcAddress(library, f.name));
    ASSERT_NE(function, nullptr) << f.name;
    const uint32_t count = uint32_t(f.args.size());
    const ProbedCall plain = ProbeCall(function, f.args.data(), count);
    // Anything other than none or all of the arguments means the probe or the callee misread the
    // argument count.
    EXPECT_TRUE(plain.bytesPopped == 0 || plain.bytesPopped == 4 * count)
        << f.name << " removed " << plain.bytesPopped << " bytes";
    if (plain.bytesPopped == 4 * count) ++removing;
    if (expected != nullptr) {
      EXPECT_EQ(plain.bytesPopped, std::string(expected) == "stdcall" ? 4 * count : 0)
          << f.name << ", expected " << expected;
    }

    // Whatever the function's convention, the helper must leave the caller's stack as it was and
    // pass the result through unchanged.
    ProbedCall kept = ProbeCall(reinterpret_cast<const void*>(&CallKeepingStack),
                                {Arg(function), Arg(f.args.data()), count});
    EXPECT_EQ(kept.bytesPopped, 0u) << f.name;
    EXPECT_EQ(kept.result, plain.result) << f.name;
  }
  EXPECT_TRUE(removing == 0 || removing == 4) << removing << " of the four remove their arguments";
}

// --- Interpolation in double precision, as on every other build. ---

struct InterpolationCase {
  // Two keys given as position and level, the position asked about, and the level expected there.
  int32_t firstPosition, firstLevel, secondPosition, secondLevel, position, level;
};

std::vector<InterpolationCase> InterpolationCases() {
  std::vector<InterpolationCase> cases;
  // Keys at 0 and 10, levels 0 and 45: 7/10 is not exact in double, so
  // position 7 gives a product just below 31.5 and level 31, not 32.
  const int32_t tenths[] = {5, 9, 14, 18, 23, 27, 31, 36, 41};
  // tenths[p - 1] is the level expected at position p.
  for (int32_t p = 1; p <= 9; ++p) cases.push_back({0, 0, 10, 45, p, tenths[p - 1]});
  // The preview film's keys, and a falling pair.
  const int32_t preview[] = {10, 17, 23, 30, 37, 43, 50, 57, 63, 70};
  // The same levels as the preview film's frames checked in PreviewFilmFollowsTheBuiltInKeys.
  for (int32_t p = 0; p <= 9; ++p) cases.push_back({0, 10, 9, 70, p, preview[p]});
  const int32_t falling[] = {70, 56, 41, 26, 10};
  for (int32_t p = 0; p <= 4; ++p) cases.push_back({0, 70, 4, 10, p, falling[p]});
  // Inputs where 64-bit x87 intermediates end on the other side of a half.
  cases.push_back({0, 0, 28, 322, 5, 58});
  cases.push_back({0, 0, 52, -377, 34, -246});
  cases.push_back({0, 0, 66, -715, 39, -422});
  cases.push_back({0, 0, 12, -1623209226, 7, -946872048});
  cases.push_back({0, 0, 88, 1540753753, 60, 1050513922});
  cases.push_back({0, 0, 42, -719339131, 15, -256906832});
  return cases;
}

// Calls keyProc directly with two keys built here; setting names the x87 precision in the failure
// messages.
void ExpectExactInterpolation(KeyProcPtr keyProc, const char* setting) {
  for (const InterpolationCase& c : InterpolationCases()) {
    KeyParams from{0, c.firstLevel};
    KeyParams to{0, c.secondLevel};
    KeyRecord first{c.firstPosition, &from};
    KeyRecord second{c.secondPosition, &to};
    // -1 in both fields shows if keyProc leaves the target unwritten.
    KeyParams out{-1, -1};
    KeyParams* target = &out;
    // keyProc writes through target, a pointer to the output block; ASSERT stops at the first case
    // it refuses.
    ASSERT_EQ(keyProc(VFK_INTERPOLATE, c.position, &target, &first, &second), 1);
    EXPECT_EQ(out.level, c.level) << "keys (" << c.firstPosition << ", " << c.firstLevel << ") ("
                                  << c.secondPosition << ", " << c.secondLevel << ") at "
                                  << c.position << ", x87 " << setting;
    // Interpolation must always yield mode 0 here, though both keys carry mode 0 only.
    EXPECT_EQ(out.mode, 0);
  }
}

// The host's x87 precision setting must not matter: the module computes in
// SSE2 doubles.
TEST_P(WindowsModuleTest, InterpolatesExactlyWhateverTheHostsX87Precision) {
  auto session = SessionWithKeys({{0, std::nullopt}, {9, std::nullopt}});
  KeyProcPtr keyProc = session->keys().keyProc;
  ASSERT_NE(keyProc, nullptr);
  const std::pair<unsigned, const char*> settings[] = {{_PC_53, "53-bit"}, {_PC_64, "64-bit"}};
  unsigned original = 0;
  // A mask of 0 changes nothing and only reads the current control word, kept for restoring.
  ASSERT_EQ(_controlfp_s(&original, 0, 0), 0);
  for (const auto& [precision, name] : settings) {
    unsigned ignored = 0;
    // Only the precision-control bits are changed for each setting.
    ASSERT_EQ(_controlfp_s(&ignored, precision, _MCW_PC), 0);
    ExpectExactInterpolation(keyProc, name);
  }
  unsigned ignored = 0;
  // Restores just the precision bits saved at the start, leaving the other control bits as the
  // loop left them.
  _controlfp_s(&ignored, original & _MCW_PC, _MCW_PC);
}

TEST_P(WindowsModuleTest, ReportsInterpolatedParametersThroughTheAction) {
  // Keys at 0 and 9 with the module's default parameters.
  auto session = SessionWithKeys({{0, std::nullopt}, {9, std::nullopt}});
  // The same levels the preview film has at positions 4, 5 and 9.
  const std::pair<int32_t, int32_t> expected[] = {{4, 37}, {5, 43}, {9, 70}};
  for (const auto& [position, level] : expected) {
    KeyParams params{-1, -1};
    EXPECT_EQ(session->GetParams(position, &params), 1);
    EXPECT_EQ(params.mode, 0);
    EXPECT_EQ(params.level, level) << "position " << position;
  }
}

TEST_P(WindowsModuleTest, PreviewFilmFollowsTheBuiltInKeys) {
  HostSession session(*module_);
  // No keys are set, so the film uses the module's built-in keys; ten frames are asked for, at
  // positions 0 to 9.
  HostSession::Film film = session.MakeFilm(MakeTestPicture(16, 8), 10, false);
  ASSERT_EQ(film.result, 1);
  const int32_t levels[] = {10, 17, 23, 30, 37, 43, 50, 57, 63, 70};
  for (int32_t i = 0; i < 10; ++i) {
    EXPECT_EQ(film.positions[size_t(i)], i);
    EXPECT_EQ(film.params[size_t(i)].level, levels[i]) << "frame " << i;
  }
}

// --- Global memory, the real thing. ---

void ExpectLockedMoveableBlock(const void* address, size_t atLeast) {
  // GlobalHandle maps a locked block's pointer back to its handle; a pointer not from GlobalAlloc
  // yields null.
  HGLOBAL handle = GlobalHandle(address);
  ASSERT_NE(handle, nullptr);
  // For a fixed block the handle is the pointer itself, so a handle differing from the address
  // shows a moveable block.
  EXPECT_NE(static_cast<const void*>(handle), address) << "a fixed block, not a moveable one";
  // Locked exactly once, so the pointer stays valid until the matching unlock.
  EXPECT_EQ(GlobalFlags(handle) & GMEM_LOCKCOUNT, 1u);
  EXPECT_GE(GlobalSize(handle), atLeast);
}

TEST_P(WindowsModuleTest, KeyParameterBlocksAreZeroFilledLockedGlobalBlocks) {
  auto session = SessionWithKeys({{0, std::nullopt}});
  KeyProcPtr keyProc = session->keys().keyProc;
  KeyParams* block = nullptr;
  // VFK_ALLOC writes the new block's address through the pointer passed; the key arguments are
  // unused and null.
  ASSERT_EQ(keyProc(VFK_ALLOC, 0, &block, nullptr, nullptr), 1);
  ASSERT_NE(block, nullptr);
  ExpectLockedMoveableBlock(block, sizeof(KeyParams));
  EXPECT_EQ(block->mode, 0);
  EXPECT_EQ(block->level, 0);
  // Freed through the same callback that allocated it.
  EXPECT_EQ(keyProc(VFK_FREE, 0, &block, nullptr, nullptr), 1);
}

TEST_P(WindowsModuleTest, TakingOverKeysFreesTheHostsKeyArray) {
  KeySequence sequence{};
  ASSERT_EQ(vft32NewKeySeq(&sequence, 2, nullptr, sizeof(KeyParams)), 1);
  sequence.keys[1].position = 9;
  // Saved before the action, which replaces sequence.keys; these parameter blocks stay the test's
  // to free.
  KeyParams* hostParams[] = {sequence.keys[0].params, sequence.keys[1].params};
  // The handle of the host's key array, checked again once the module has taken the keys over.
  HGLOBAL hostArray = GlobalHandle(sequence.keys);
  ASSERT_NE(hostArray, nullptr);

  ActionRecord record{};
  record.action = VFA_SETKEYS;
  record.keySeq = &sequence;
  record.messageProc = RecordMessage;
  ASSERT_EQ(module_->action(0, &record), 1);
  // GlobalFlags returns GMEM_INVALID_HANDLE for a handle that has been freed.
  EXPECT_EQ(GlobalFlags(hostArray), UINT(GMEM_INVALID_HANDLE)) << "the old key array is still live";
  // The module's replacement array must be a locked moveable block large enough for both keys.
  ExpectLockedMoveableBlock(sequence.keys, 2 * sizeof(KeyRecord));
  // The module took the key array but not these parameter blocks, so they are freed here before
  // the sequence.
  for (KeyParams* params : hostParams) vft32FreeParams(params);
  vft32FreeKeySeq(&sequence);
}

TEST_P(WindowsModuleTest, RenderJobKeepsItsWorkAreaInALockedGlobalBlock) {
  auto session = SessionWithKeys({{0, std::nullopt}});
  const Picture picture = MakeTestPicture(8, 4);
  RenderJob job(*session, picture.header());
  ASSERT_EQ(job.Begin(), 1);
  // The instance pointer a job holds between Begin and End must be a locked moveable global block.
  ExpectLockedMoveableBlock(job.instance(), 1);
  EXPECT_EQ(job.End(), 1);
}

// --- Rendering. ---

struct PixelCase {
  uint8_t b, g, r;
  // The expected grey for each module, listed in the order SundBlue, SundRed, SundGreen.
  uint8_t blue, red, green;  // expected grey value per module
};

// Each expected value is the module's channel minus the larger of the other two, floored at 0: 200
// - 150 = 50 blue for the first pixel, 0 for white.
const PixelCase kPixelCases[] = {
    {200, 100, 150, 50, 0, 0}, {0, 0, 255, 0, 255, 0},   {0, 255, 0, 0, 0, 255},
    {255, 0, 0, 255, 0, 0},    {255, 255, 255, 0, 0, 0}, {10, 40, 30, 0, 0, 10},
};

// Any module name other than SundBlue and SundRed takes the green column.
uint8_t ExpectedGrey(const PixelCase& c, const std::string& module) {
  if (module == "SundBlue") return c.blue;
  if (module == "SundRed") return c.red;
  return c.green;
}

TEST_P(WindowsModuleTest, RendersTheChannelExcessOfEveryPixel) {
  auto session = SessionWithKeys({{0, std::nullopt}, {9, std::nullopt}});
  const int32_t count = int32_t(sizeof kPixelCases / sizeof kPixelCases[0]);
  // One row with one pixel per case, written in B, G, R byte order.
  Picture source = Picture::Blank(count, 1);
  for (int32_t x = 0; x < count; ++x) {
    uint8_t* pixel = source.pixel(x, 0);
    pixel[0] = kPixelCases[x].b;
    pixel[1] = kPixelCases[x].g;
    pixel[2] = kPixelCases[x].r;
  }
  Picture rendered;
  ASSERT_EQ(RenderPicture(*session, source, 5, &rendered), 1);
  for (int32_t x = 0; x < count; ++x) {
    const uint8_t grey = ExpectedGrey(kPixelCases[x], GetParam().module);
    const uint8_t* pixel = rendered.pixel(x, 0);
    EXPECT_EQ(pixel[0], grey) << "pixel " << x;
    EXPECT_EQ(pixel[1], grey) << "pixel " << x;
    // The output must be grey: all three channels equal the expected value.
    EXPECT_EQ(pixel[2], grey) << "pixel " << x;
  }
}

}  // namespace
