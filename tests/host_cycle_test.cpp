// The host's whole cycle through the loaded modules: identity, keys, render
// jobs, parameter queries, defaults and the preview film. All three modules
// stay loaded in one process, as in an editing host.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>

#include "host/vft32.h"
#include "tests/support/test_support.h"
#include "tools/module/plugin_module.h"
#include "tools/session/host_session.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

// The loaded image (module, library or program) that holds `address`.
const void* ImageHolding(const void* address) {
#ifdef _WIN32
  // GetModuleHandleExA with FROM_ADDRESS treats the pointer as an address inside a loaded image
  // rather than as a name, and UNCHANGED_REFCOUNT leaves that image's reference count as it was,
  // so the handle needs no freeing afterwards.
  HMODULE image = nullptr;
  if (!GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(address), &image))
    return nullptr;
  // An HMODULE is the base address of its image, so this branch and the dladdr one both give base
  // pointers that can be compared with each other.
  return image;
#else
  Dl_info info{};
  // dladdr returns 0 when no loaded object contains the address; otherwise dli_fbase is that
  // object's base. Two addresses in the same module therefore give equal results, which is how the
  // film tests tell the module's own code and constants from the host's.
  return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
#endif
}

// A record asking for one frame of a job: `action` at `position`, from
// `src` into `dst`.
ActionRecord FrameRecord(const HostSession& session, int32_t action, int32_t position,
                         BITMAPINFOHEADER* header, uint8_t* src, uint8_t* dst, WorkArea* instance) {
  // Fields not set here keep the values MakeRecord gave them, so callers override keySeq or
  // keyCount afterwards where a case needs a record without keys.
  ActionRecord record = session.MakeRecord(action);
  record.position = position;
  record.bitmapInfo = header;
  record.srcBits = src;
  record.dstBits = dst;
  record.instance = instance;
  return record;
}

// What the host library receives while one of these lives.
struct RecordedHostLibraryCalls {
  // Value-initialised, so every counter starts at 0 and counts only the calls made while this
  // object lives.
  Vft32CallLog log{};
  // The host library keeps the log's address until the destructor hands it nullptr. A test
  // therefore creates one of these just before the calls it inspects, and counts such as
  // findKey.calls include every call made since then, not only the most recent.
  RecordedHostLibraryCalls() { vft32RecordCalls(&log); }
  ~RecordedHostLibraryCalls() { vft32RecordCalls(nullptr); }
  // Copies are forbidden because the library holds this object's log address, and a copy's
  // destructor would switch recording off while the original still expects it.
  RecordedHostLibraryCalls(const RecordedHostLibraryCalls&) = delete;
  RecordedHostLibraryCalls& operator=(const RecordedHostLibraryCalls&) = delete;
};

// Every test shares the modules opened once for the suite, so all three stay loaded together in
// one process for the whole run.
class Modules : public ::testing::Test {
 protected:
  // Each module in kModules is opened by resolved path and stored under its name. An ASSERT here
  // returns from this function, so any modules after a failing one stay unopened.
  static void SetUpTestSuite() {
    for (const ModuleCase& m : kModules) {
      std::string error;
      auto module = PluginModule::Open(ResolveModulePath(m.name), &error);
      ASSERT_TRUE(module) << error;
      loaded()[m.name] = std::move(module);
    }
  }
  // Clearing the map destroys the unique_ptrs and so closes every module once the last test of the
  // suite has run.
  static void TearDownTestSuite() { loaded().clear(); }
  // A function-local static, so the map exists before SetUpTestSuite fills it and keeps the
  // modules between tests.
  static std::map<std::string, std::unique_ptr<PluginModule>>& loaded() {
    static std::map<std::string, std::unique_ptr<PluginModule>> modules;
    return modules;
  }
  // map::at throws std::out_of_range for a name that was never loaded, so a test cannot quietly
  // get a null module.
  static const PluginModule& Module(const std::string& name) { return *loaded().at(name); }
  static const PluginModule& Blue() { return Module("SundBlue"); }
};

// --- Identity ---

TEST_F(Modules, EachDescribesItselfByteForByte) {
  // Maps each module name to the colour word that ExpectedFilterInfo builds the reference block
  // from.
  const std::map<std::string, std::string> colours = {
      {"SundBlue", "Blue"}, {"SundRed", "Red"}, {"SundGreen", "Green"}};
  for (const auto& [name, colour] : colours) {
    // The buffer is 300 bytes, bigger than the 288-byte block, and filled with 0xAA so that a
    // write past the block shows at byte 288.
    std::vector<uint8_t> copied(300, 0xAA);
    EXPECT_EQ(Module(name).express(reinterpret_cast<FilterInfo*>(copied.data())), 1);
    std::vector<uint8_t> expected = ExpectedFilterInfo(colour);
    // ASSERT stops at the first differing byte and reports its offset in hex, which is easier to
    // match against the block's layout.
    for (size_t i = 0; i < 288; ++i)
      ASSERT_EQ(copied[i], expected[i]) << name << ", byte 0x" << std::hex << i;
    EXPECT_EQ(copied[288], 0xAA) << name << " wrote past the block";
  }
  // A null destination must also return 1, for each module.
  for (const ModuleCase& m : kModules) EXPECT_EQ(Module(m.name).express(nullptr), 1);
}

TEST_F(Modules, EachMeasuresItsOwnChannel) {
  // The pixels are in B, G, R order, the byte order of a 24-bit bitmap. The first is the frei0r
  // tests' first known pixel (R 150, G 100, B 200): 200 - max(100, 150) = 50 for SundBlue, and 0
  // for the other two.
  const struct {
    uint8_t b, g, r;
  } pixels[] = {{200, 100, 150}, {0, 0, 255}, {10, 200, 30}, {255, 255, 255},
                {77, 77, 77},    {255, 0, 0}, {0, 255, 0},   {1, 0, 1}};
  for (const ModuleCase& m : kModules) {
    HostSession session(Module(m.name));
    std::string error;
    ASSERT_TRUE(session.SetKeys({{0, std::nullopt}}, &error)) << error;
    for (auto p : pixels) {
      Picture source = Picture::Blank(1, 1);
      // Four bytes: B, G, R and the row's padding byte, which the expected output keeps at 0.
      source.bits = {p.b, p.g, p.r, 0};
      Picture out;
      // Position 0 together with the single default key set above gives the render its parameters.
      ASSERT_EQ(RenderPicture(session, source, 0, &out), 1);
      // The reference grey comes from ExpectedGrey, separately from the module, for the channel in
      // m.primary.
      const uint8_t v = ExpectedGrey(source.bits.data(), m.primary);
      EXPECT_EQ(out.bits, (std::vector<uint8_t>{v, v, v, 0}))
          << m.name << " on " << int(p.b) << "," << int(p.g) << "," << int(p.r);
    }
  }
}

TEST_F(Modules, RenderRandomFramesLikeThePerPixelFormula) {
  // The 24-bit widths 1, 3, 5, 7 and 33 give rows of 3, 9, 15, 21 and 99 pixel bytes, none of them
  // a multiple of 4, so every row ends in padding. The 32-bit frames have none.
  const struct {
    int32_t width, height, bits;
  } frames[] = {{1, 1, 24},  {3, 1, 24}, {5, 1, 24}, {7, 3, 24},
                {33, 9, 24}, {4, 4, 32}, {17, 5, 32}};
  for (const ModuleCase& m : kModules) {
    HostSession session(Module(m.name));
    std::string error;
    // Two keys, at 0 and 9, with default parameters, so that position 4 lies between them.
    ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
    for (auto f : frames) {
      // Each frame gets its own seed from its size but stays the same across runs; for example
      // 33x9 gives 33 * 7 + 9 = 240.
      Picture source = RandomPicture(f.width, f.height, f.bits, uint32_t(f.width * 7 + f.height));
      // The destination starts as 0xEE everywhere, and that same value goes to IsEffectOf, so
      // bytes the module must not write can be told apart from bytes it did.
      Picture out = FilledLike(source, 0xEE);
      RenderJob job(session, source.header());
      ASSERT_EQ(job.Begin(), 1);
      ASSERT_EQ(job.Render(4, source.bits.data(), out.bits.data()), 1);
      EXPECT_TRUE(IsEffectOf(out, source, m.primary, 0xEE))
          << m.name << " " << f.width << "x" << f.height << "x" << f.bits;
    }
  }
}

// --- Keys and parameters ---

TEST_F(Modules, SetKeysSwapsInADuplicateWithTheModulesKeyCallback) {
  KeySequence seq{};
  // Two keys whose parameter blocks are sizeof(KeyParams), that is 8 bytes: two 32-bit fields,
  // mode and level.
  ASSERT_EQ(vft32NewKeySeq(&seq, 2, nullptr, sizeof(KeyParams)), 1);
  // hostWord0 and extent hold values that only the host set, so their survival shows that the
  // duplicate took over the host's fields.
  seq.hostWord0 = 0x1234;
  seq.extent = 9;
  seq.keys[1].position = 9;
  *seq.keys[0].params = {0, 10};
  *seq.keys[1].params = {0, 70};
  // Keeping the old array and parameter pointers shows afterwards that the module swapped in new
  // storage instead of writing into the old.
  KeyRecord* const oldKeys = seq.keys;
  KeyParams* const oldParams[2] = {seq.keys[0].params, seq.keys[1].params};

  HostSession session(Blue());
  ActionRecord record = session.MakeRecord(VFA_SETKEYS);
  record.keySeq = &seq;
  RecordedHostLibraryCalls calls;
  ASSERT_EQ(Blue().action(0, &record), 1);
  const Vft32CallLog::DupKeySeqCall& dup = calls.log.dupKeySeq;
  EXPECT_EQ(dup.calls, 1);
  EXPECT_EQ(dup.source, &seq);
  EXPECT_NE(dup.copy, nullptr);
  EXPECT_NE(dup.copy, &seq);
  // The record size passed to the duplicate is sizeof(KeyParams).
  EXPECT_EQ(dup.recordSize, 8);
  // The module's key callback is installed on the host's own sequence object, whose keys now point
  // at the duplicate's storage.
  EXPECT_NE(seq.keyProc, nullptr);
  EXPECT_NE(seq.keys, oldKeys);
  EXPECT_EQ(seq.hostWord0, 0x1234u);
  EXPECT_EQ(seq.extent, 9);
  ASSERT_EQ(seq.count, 2);
  EXPECT_EQ(seq.keys[1].position, 9);
  EXPECT_EQ(seq.keys[1].params->level, 70);
  EXPECT_NE(seq.keys[0].params, oldParams[0]);
#ifdef SUND_HAVE_PLATFORM_HOOKS
  // The old key array has no global handle any more, but its parameter blocks still do; that is
  // why the test frees those blocks itself below.
  EXPECT_EQ(GlobalHandle(oldKeys), nullptr) << "the old key array is released";
  EXPECT_NE(GlobalHandle(oldParams[0]), nullptr) << "its parameter blocks are not";
#endif
  for (KeyParams* params : oldParams) vft32FreeParams(params);

  // The installed callback is the module's: it interpolates.
  KeyParams out{};
  KeyParams* target = &out;
  // Interpolating at 7 between level 10 at 0 and 70 at 9 gives 10 + 60 * 7 / 9 = 56.67, which
  // rounds to 57, so the callback rounds to the nearest value.
  EXPECT_EQ(seq.keyProc(VFK_INTERPOLATE, 7, &target, &seq.keys[0], &seq.keys[1]), 1);
  EXPECT_EQ(out.level, 57);
  // This frees the duplicated keys now owned by seq, and their new parameter blocks with them.
  vft32FreeKeySeq(&seq);
}

TEST_F(Modules, GetParamsInterpolatesBetweenKeys) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, KeyParams{0, 10}}, {9, KeyParams{0, 70}}}, &error)) << error;
  // Each entry is 10 + 60 * p / 9 rounded to the nearest value; for example p = 4 gives 36.67, so
  // 37.
  const int32_t expected[] = {10, 17, 23, 30, 37, 43, 50, 57, 63, 70};
  RecordedHostLibraryCalls calls;
  for (int32_t position = 0; position <= 9; ++position) {
    KeyParams out{-1, -1};
    EXPECT_EQ(session.GetParams(position, &out), 1);
    EXPECT_EQ(out.mode, 0);
    EXPECT_EQ(out.level, expected[position]) << position;
    const Vft32CallLog::FindKeyCall& find = calls.log.findKey;
    // The log is created before the loop, so the count is cumulative: exactly one key lookup per
    // GetParams call.
    EXPECT_EQ(find.calls, position + 1);
    EXPECT_EQ(find.sequence, &session.keys());
    EXPECT_NE(find.found, nullptr);
    EXPECT_EQ(find.keyCount, 2u);
    EXPECT_EQ(find.position, position);
  }
}

TEST_F(Modules, GetParamsWithOneKeyUsesItAsItIs) {
  HostSession session(Blue());
  std::string error;
  // With a single key, positions before it (0), on it (3) and far after it (100) all get its mode
  // and level unchanged.
  ASSERT_TRUE(session.SetKeys({{3, KeyParams{2, 44}}}, &error)) << error;
  for (int32_t position : {0, 3, 100}) {
    KeyParams out{-1, -1};
    EXPECT_EQ(session.GetParams(position, &out), 1);
    EXPECT_EQ(out.mode, 2);
    EXPECT_EQ(out.level, 44);
  }
}

TEST_F(Modules, GetParamsBetweenKeysAtOnePositionFailsUntouched) {
  // Keys are placed at 0, 5 and 5 by hand, because two keys at one position must be built directly
  // on a sequence.
  KeySequence seq{};
  ASSERT_EQ(vft32NewKeySeq(&seq, 3, nullptr, sizeof(KeyParams)), 1);
  seq.keys[0].position = 0;
  seq.keys[1].position = 5;
  seq.keys[2].position = 5;
  HostSession session(Blue());
  ActionRecord record = session.MakeRecord(VFA_GETPARAMS);
  KeyParams out{-1, -1};
  record.keySeq = &seq;
  record.keyCount = 3;
  record.position = 7;  // past the last key: the two keys at 5 bracket it
  record.paramsOut = &out;
  // The two keys that bracket position 7 are 0 apart, so there is no span to interpolate over. The
  // action returns 0 and out keeps its -1.
  EXPECT_EQ(Blue().action(0, &record), 0);
  EXPECT_EQ(out.level, -1);
  vft32FreeKeySeq(&seq);
}

TEST_F(Modules, NoKeyInForceIsRefusedWithoutTouchingAnything) {
  // The third field is the count and the fourth the key array, so this sequence has neither keys
  // nor a count.
  KeySequence empty{0, 0, 0, nullptr, nullptr};
  HostSession session(Blue());
  Picture source = RandomPicture(3, 2, 24, 1);
  Picture out = FilledLike(source, 0xEE);
  const Picture untouched = out;
  BITMAPINFOHEADER header = source.header();
  // Both a parameter query and a render must return 0 and leave the parameter block and the
  // destination bytes as they were.
  for (int32_t action : {VFA_GETPARAMS, VFA_RENDER}) {
    ActionRecord record = session.MakeRecord(action);
    KeyParams params{-1, -1};
    record.keySeq = &empty;
    record.keyCount = 0;
    record.paramsOut = &params;
    record.bitmapInfo = &header;
    record.srcBits = source.bits.data();
    record.dstBits = out.bits.data();
    EXPECT_EQ(Blue().action(0, &record), 0) << action;
    EXPECT_EQ(params.level, -1);
    EXPECT_EQ(out.bits, untouched.bits);
  }
}

TEST_F(Modules, BeginOnASequenceWithoutKeysStartsNoJob) {
  KeyParams params{0, 10};
  KeyRecord key{0, &params};
  // Each case lacks keys in a different way: the count is 0 with an array present, the count is 2
  // with no array, or both are empty.
  KeySequence noCount{0, 0, 0, &key, nullptr};
  KeySequence noArray{0, 0, 2, nullptr, nullptr};
  KeySequence empty{0, 0, 0, nullptr, nullptr};
  const struct {
    const char* what;
    KeySequence* sequence;
  } cases[] = {{"no sequence", nullptr},
               {"a count of 0 over a key array", &noCount},
               {"keys counted but no array", &noArray},
               {"no keys at all", &empty}};
  HostSession session(Blue());
  Picture source = RandomPicture(4, 3, 24, 2);
  BITMAPINFOHEADER header = source.header();
  for (auto c : cases) {
    ActionRecord record = session.MakeRecord(VFA_BEGIN);
    record.keySeq = c.sequence;
    record.messageProc = RecordMessage;
    record.bitmapInfo = &header;
    record.srcBits = source.bits.data();
    record.dstBits = source.bits.data();
    // A recognisable pointer that is no work area at all; the test checks that begin leaves it in
    // the record rather than replacing or clearing it.
    WorkArea* earlier = reinterpret_cast<WorkArea*>(&header);
    record.instance = earlier;
    // Cleared before each case, so any message begin shows is caught: refusing for lack of keys
    // shows nothing.
    ShownMessages().clear();
#ifdef SUND_HAVE_PLATFORM_HOOKS
    const size_t live = PlatformLiveBlockCount();
#endif
    EXPECT_EQ(Blue().action(0, &record), 0) << c.what;
    EXPECT_EQ(record.instance, earlier) << c.what;
    EXPECT_TRUE(ShownMessages().empty()) << c.what;
#ifdef SUND_HAVE_PLATFORM_HOOKS
    // The live block count is unchanged, so begin obtained no work area before it refused.
    EXPECT_EQ(PlatformLiveBlockCount(), live) << c.what << ": no work area obtained";
#endif
  }
}

// With a key count of 0 the module takes the key the host library finds as
// it is: the last key at or before the position, else the first.
TEST_F(Modules, KeyCountZeroUsesTheKeyInForceAsItIs) {
  HostSession session(Blue());
  std::string error;
  // Keys at 0, 5 and 9 with levels 10, 40 and 70, so the key in force can be told from an
  // interpolated level.
  ASSERT_TRUE(session.SetKeys({{0, KeyParams{0, 10}}, {5, KeyParams{0, 40}}, {9, KeyParams{0, 70}}},
                              &error))
      << error;
  const struct {
    int32_t position, level;
  } cases[] = {{-2, 10}, {0, 10}, {4, 10}, {5, 40}, {8, 40}, {9, 70}, {20, 70}};
  for (auto c : cases) {
    ActionRecord record = session.MakeRecord(VFA_GETPARAMS);
    KeyParams out{-1, -1};
    record.keyCount = 0;
    record.position = c.position;
    record.paramsOut = &out;
    EXPECT_EQ(Blue().action(0, &record), 1) << c.position;
    EXPECT_EQ(out.mode, 0) << c.position;
    EXPECT_EQ(out.level, c.level) << c.position;
  }

  Picture source = RandomPicture(5, 3, 24, 3);
  Picture out = FilledLike(source, 0xEE);
  BITMAPINFOHEADER header = source.header();
  RenderJob job(session, header);
  ASSERT_EQ(job.Begin(), 1);
  ActionRecord record = FrameRecord(session, VFA_RENDER, 4, &header, source.bits.data(),
                                    out.bits.data(), job.instance());
  // A render with a key count of 0 also succeeds, using the key in force at position 4.
  record.keyCount = 0;
  EXPECT_EQ(Blue().action(0, &record), 1);
  EXPECT_TRUE(IsEffectOf(out, source, Primary::Blue, 0xEE));
}

TEST_F(Modules, SameOptionComparesThroughTheHostLibrary) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, KeyParams{0, 10}}, {9, KeyParams{0, 70}}}, &error)) << error;
  // Position 4 interpolates to 36.67, which rounds to 37, so level 37 compares equal and 38 does
  // not.
  EXPECT_EQ(session.SameOption(4, KeyParams{0, 37}), 1);
  EXPECT_EQ(session.SameOption(4, KeyParams{0, 38}), 0);
  EXPECT_EQ(session.SameOption(9, KeyParams{0, 70}), 1);

  RecordedHostLibraryCalls calls;
  // At position 5 the interpolated level is 10 + 60 * 5 / 9 = 43.3, which rounds to 43, so this
  // comparison returns 1.
  KeyParams against{0, 43};
  ActionRecord record = session.MakeRecord(VFA_SAMEOPTION);
  record.position = 5;
  record.compareArg = &against;
  EXPECT_EQ(Blue().action(0, &record), 1);
  const Vft32CallLog::IsSameOptionCall& same = calls.log.isSameOption;
  EXPECT_EQ(same.calls, 1);
  EXPECT_EQ(same.sequence, &session.keys());
  // The comparison goes through the callback the module installed on the session's keys, not
  // through one passed separately.
  EXPECT_EQ(same.keyProc, session.keys().keyProc) << "the module's own key callback";
  EXPECT_EQ(same.compareArg, &against);
  EXPECT_EQ(same.position, 5);
  EXPECT_EQ(same.recordSize, 8);
}

// --- Render jobs ---

TEST_F(Modules, RoadOfOneFrame) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, KeyParams{0, 10}}, {9, KeyParams{0, 70}}}, &error)) << error;
  // out starts as a copy only to get the right size; it is refilled with 0xEE before each frame.
  Picture source = MakeTestPicture(320, 240);
  Picture out = source;
  RenderJob job(session, source.header());
  ASSERT_EQ(job.Begin(), 1);
  EXPECT_NE(job.instance(), nullptr);
  // The level never changes the pixels: only the host library sees that
  // each frame's key is looked up.
  RecordedHostLibraryCalls calls;
  const Vft32CallLog::FindKeyCall& find = calls.log.findKey;
  int32_t lookups = 0;
  for (int32_t position : {0, 5, 9}) {
    std::fill(out.bits.begin(), out.bits.end(), 0xEE);
    ASSERT_EQ(job.Render(position, source.bits.data(), out.bits.data()), 1) << position;
    EXPECT_TRUE(IsEffectOf(out, source, Primary::Blue, 0xEE)) << position;
    // Each render adds exactly one lookup to the cumulative count.
    EXPECT_EQ(find.calls, ++lookups) << position << ": one key lookup per frame";
    EXPECT_EQ(find.sequence, &session.keys()) << position;
    EXPECT_NE(find.found, nullptr) << position;
    EXPECT_EQ(find.keyCount, 2u) << position;
    EXPECT_EQ(find.position, position);
  }
  EXPECT_EQ(job.End(), 1);
  // End clears the job's instance once the work area is released.
  EXPECT_EQ(job.instance(), nullptr);
}

// Codes without a name go straight to the frame callback: no key lookup, so
// they render even where no key sequence is given.
TEST_F(Modules, UnknownActionCodesRenderLikeRender) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
  Picture source = RandomPicture(11, 7, 24, 5);
  SetPadding(source, 0);
  BITMAPINFOHEADER header = source.header();
  Picture viaRender = source;
  RenderJob job(session, header);
  ASSERT_EQ(job.Begin(), 1);
  // The reference output comes from an ordinary VFA_RENDER at the same position, through the same
  // job.
  ASSERT_EQ(job.Render(5, source.bits.data(), viaRender.bits.data(), VFA_RENDER), 1);
  // The whole code selects: codes whose low byte or low 16 bits name an
  // action are unknown too.
  for (int32_t code : {6, 9, 1000, -1, INT32_MIN, 0x100, 0x102, 0x103, 0x10002}) {
    for (bool withKeys : {true, false}) {
      Picture out = source;
      RecordedHostLibraryCalls calls;
      ActionRecord record = FrameRecord(session, code, 5, &header, source.bits.data(),
                                        out.bits.data(), job.instance());
      // The record is stripped of its keys so that a lookup, had it happened, would have had
      // nothing to find.
      if (!withKeys) {
        record.keySeq = nullptr;
        record.keyCount = 0;
      }
      EXPECT_EQ(Blue().action(0, &record), 1) << code << (withKeys ? "" : " without keys");
      EXPECT_EQ(out.bits, viaRender.bits) << code << (withKeys ? "" : " without keys");
      // The log is created for each call, so 0 here means the unknown code made no lookup at all.
      EXPECT_EQ(calls.log.findKey.calls, 0) << code << ": no key lookup";
    }
  }
}

// A host may hand begin a record it used before: the new work area replaces
// whatever `instance` still holds, which begin neither reads nor releases.
// An earlier job's area that was not ended stays usable, and its end is the
// host's.
TEST_F(Modules, BeginStoresItsNewWorkAreaOverAnEarlierInstance) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
  Picture source = RandomPicture(6, 4, 24, 12);
  BITMAPINFOHEADER header = source.header();
  // Shaped like an empty work area, so that a module that kept it would
  // refuse to render rather than crash.
  alignas(8) unsigned char untracked[64] = {};
  // A job begun and deliberately left open, whose work area is then given to begin as the record's
  // old instance.
  RenderJob earlierJob(session, header);
  ASSERT_EQ(earlierJob.Begin(), 1);
  const struct {
    const char* what;
    WorkArea* earlier;
    bool earlierIsAJob;
  } cases[] = {
      {"memory no one allocated", reinterpret_cast<WorkArea*>(untracked), false},
      {"the work area of a job not yet ended", earlierJob.instance(), true},
  };
  for (auto c : cases) {
    Picture out = FilledLike(source, 0xEE);
    ActionRecord record =
        FrameRecord(session, VFA_BEGIN, 4, &header, source.bits.data(), out.bits.data(), c.earlier);
    ASSERT_EQ(Blue().action(0, &record), 1) << c.what;
    // Begin returns a different, non-null work area and writes it over the old pointer.
    ASSERT_NE(record.instance, c.earlier) << c.what;
    ASSERT_NE(record.instance, nullptr) << c.what;
#ifdef SUND_HAVE_PLATFORM_HOOKS
    if (c.earlierIsAJob) {
      // The earlier job's area is still locked exactly once, so begin left it as it was.
      ASSERT_EQ(PlatformLockCount(GlobalHandle(c.earlier)), 1) << c.what << ": not released";
    }
#endif

    // The same record, now holding the new instance, carries the render and then the end, just as
    // a host reusing a record would.
    record.action = VFA_RENDER;
    EXPECT_EQ(Blue().action(0, &record), 1) << c.what;
    EXPECT_TRUE(IsEffectOf(out, source, Primary::Blue, 0xEE)) << c.what;
    record.action = VFA_END;
    EXPECT_EQ(Blue().action(0, &record), 1) << c.what;
  }
  Picture out = FilledLike(source, 0xEE);
  // The earlier job still renders and ends after the other begin, so its work area survived that
  // begin.
  EXPECT_EQ(earlierJob.Render(4, source.bits.data(), out.bits.data()), 1) << "the earlier job";
  EXPECT_TRUE(IsEffectOf(out, source, Primary::Blue, 0xEE)) << "the earlier job";
  EXPECT_EQ(earlierJob.End(), 1) << "the earlier job";
}

TEST_F(Modules, JobBegunOnANonZeroModeKeyRendersNothing) {
  // Any non-zero mode, including both extreme values, on the first key makes the job refuse to
  // render.
  for (int32_t mode : {1, -1, INT32_MIN, INT32_MAX}) {
    HostSession session(Blue());
    std::string error;
    ASSERT_TRUE(session.SetKeys({{0, KeyParams{mode, 10}}, {9, KeyParams{0, 70}}}, &error))
        << error;
    Picture source = RandomPicture(4, 4, 24, 6);
    Picture out = FilledLike(source, 0xEE);
    const Picture untouched = out;
    RenderJob job(session, source.header());
    ASSERT_EQ(job.Begin(), 1) << mode;
    // Rendering at 9, where the key's own mode is 0, still returns 0 and writes nothing.
    EXPECT_EQ(job.Render(9, source.bits.data(), out.bits.data()), 0) << mode;
    EXPECT_EQ(out.bits, untouched.bits) << mode;
    EXPECT_TRUE(session.TakeMessages().empty()) << "nothing is shown";
  }
}

// The record's frame kind and its flag reach the frame callback: with the
// flag set, kinds 11 and 12 leave the frame alone and still succeed.
TEST_F(Modules, SkippedFrameKindsThroughTheAction) {
  const struct {
    int32_t kindSet, kind;
    bool skipped;
  } cases[] = {{1, 11, true},  {1, 12, true},  {7, 12, true},  {-1, 11, true}, {1, 10, false},
               {1, 13, false}, {0, 11, false}, {0, 12, false}, {11, 1, false}};
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
  Picture source = RandomPicture(5, 3, 24, 16);
  BITMAPINFOHEADER header = source.header();
  RenderJob job(session, header);
  ASSERT_EQ(job.Begin(), 1);
  // Unknown code 9 is included, so the frame kind reaches the frame callback on that route too.
  for (int32_t action : {int32_t(VFA_RENDER), 9})
    for (auto c : cases) {
      Picture out = FilledLike(source, 0xEE);
      const Picture untouched = out;
      ActionRecord record = FrameRecord(session, action, 5, &header, source.bits.data(),
                                        out.bits.data(), job.instance());
      record.frameKindSet = c.kindSet;
      record.frameKind = c.kind;
      EXPECT_EQ(Blue().action(0, &record), 1) << action << ": " << c.kindSet << "/" << c.kind;
      if (c.skipped) {
        EXPECT_EQ(out.bits, untouched.bits) << action << ": " << c.kindSet << "/" << c.kind;
      } else {
        EXPECT_TRUE(IsEffectOf(out, source, Primary::Blue, 0xEE))
            << action << ": " << c.kindSet << "/" << c.kind;
      }
    }
}

// The header's height is the frame's row count as it is: a negative one (a
// top-down bitmap elsewhere) leaves nothing to visit, like a height or width
// of 0, both at begin and at render. Nothing is written and the call succeeds.
TEST_F(Modules, FramesWithoutRowsOrColumnsAreLeftAlone) {
  const struct {
    int32_t beginHeight, width, height;
  } cases[] = {{-3, 4, -3},       {-1, 4, -1}, {INT32_MIN, 4, INT32_MIN},
               {3, 4, INT32_MIN}, {3, 4, -3},  {-3, 4, -2},
               {3, 4, 0},         {0, 4, 0},   {3, 0, 3},
               {3, -4, 3}};
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
  Picture source = RandomPicture(4, 3, 24, 17);
  for (auto c : cases) {
    BITMAPINFOHEADER atBegin = source.header();
    atBegin.biHeight = c.beginHeight;
    BITMAPINFOHEADER atRender = source.header();
    atRender.biWidth = c.width;
    atRender.biHeight = c.height;
    RenderJob job(session, atBegin);
    // Begin succeeds even when the height it is given leaves no rows.
    ASSERT_EQ(job.Begin(), 1) << c.beginHeight;
    for (int32_t action : {int32_t(VFA_RENDER), 9}) {
      Picture out = FilledLike(source, 0xEE);
      const Picture untouched = out;
      ActionRecord record = FrameRecord(session, action, 5, &atRender, source.bits.data(),
                                        out.bits.data(), job.instance());
      EXPECT_EQ(Blue().action(0, &record), 1)
          << action << ": begun " << c.beginHeight << ", " << c.width << "x" << c.height;
      EXPECT_EQ(out.bits, untouched.bits)
          << action << ": begun " << c.beginHeight << ", " << c.width << "x" << c.height;
    }
  }
}

#ifdef SUND_HAVE_PLATFORM_HOOKS
TEST_F(Modules, BeginWithoutMemoryShowsTheTextOnce) {
  HostSession session(Blue());
  std::string error;
  ASSERT_TRUE(session.SetKeys({{0, std::nullopt}}, &error)) << error;
  Picture source = RandomPicture(4, 4, 24, 7);
  BITMAPINFOHEADER header = source.header();
  ActionRecord record = session.MakeRecord(VFA_BEGIN);
  record.messageProc = RecordMessage;
  record.bitmapInfo = &header;
  record.instance = reinterpret_cast<WorkArea*>(&header);
  ShownMessages().clear();
  // The very first allocation fails, so begin cannot obtain its work area.
  PlatformFailAllocationAfter(0);
  EXPECT_EQ(Blue().action(0, &record), 0);
  ASSERT_EQ(ShownMessages().size(), 1u);
  // One message of kind 1, with the out-of-memory text and zero for both extra arguments.
  EXPECT_EQ(ShownMessages()[0].kind, 1);
  EXPECT_EQ(ShownMessages()[0].arg2, 0);
  EXPECT_EQ(ShownMessages()[0].arg4, 0);
  EXPECT_EQ(ShownMessages()[0].text, kOutOfMemoryText);
  EXPECT_EQ(record.instance, reinterpret_cast<WorkArea*>(&header)) << "instance unchanged";
}

TEST_F(Modules, SetKeysWithoutMemoryLeavesTheHostSequenceAlone) {
  KeySequence seq{};
  ASSERT_EQ(vft32NewKeySeq(&seq, 2, nullptr, sizeof(KeyParams)), 1);
  const KeySequence before = seq;
  HostSession session(Blue());
  // Failing after 0, 1 and then 2 successful allocations covers a failure at each of SetKeys'
  // first three allocations.
  for (int successes = 0; successes < 3; ++successes) {
    ActionRecord record = session.MakeRecord(VFA_SETKEYS);
    record.keySeq = &seq;
    record.messageProc = RecordMessage;
    ShownMessages().clear();
    const size_t live = PlatformLiveBlockCount();
    PlatformFailAllocationAfter(successes);
    EXPECT_EQ(Blue().action(0, &record), 0);
    // Every block allocated before the failure is freed again, and the host's sequence stays byte
    // for byte as it was.
    EXPECT_EQ(PlatformLiveBlockCount(), live);
    EXPECT_EQ(std::memcmp(&seq, &before, sizeof seq), 0);
    ASSERT_EQ(ShownMessages().size(), 1u);
    EXPECT_EQ(ShownMessages()[0].text, kOutOfMemoryText);
  }
  vft32FreeKeySeq(&seq);
}

TEST_F(Modules, AWholeSessionLeavesNoBlockBehind) {
  // The count taken before the session's scope is compared after it ends, so keys, the job and
  // both films must all release their blocks.
  const size_t live = PlatformLiveBlockCount();
  {
    HostSession session(Blue());
    std::string error;
    ASSERT_TRUE(session.SetKeys({{0, std::nullopt}, {4, std::nullopt}, {9, std::nullopt}}, &error));
    Picture source = MakeTestPicture(16, 8);
    Picture out;
    ASSERT_EQ(RenderPicture(session, source, 2, &out), 1);
    EXPECT_EQ(session.MakeFilm(source, 4, true).result, 1);
    EXPECT_EQ(session.MakeFilm(source, 4, false).result, 1);
  }
  EXPECT_EQ(PlatformLiveBlockCount(), live);
}
#endif

// --- Defaults and the preview film ---

// A count of 0 or less writes nothing; the key array behind a negative count
// holds keys all the same, which must keep their values.
TEST_F(Modules, DefaultKeysFirstThenLater) {
  const struct {
    int32_t keys, count;
  } cases[] = {{0, 0}, {1, 1}, {3, 3}, {3, 2}, {3, -1}, {3, -2}, {3, INT32_MIN}};
  for (auto c : cases) {
    KeySequence seq{};
    ASSERT_EQ(vft32NewKeySeq(&seq, c.keys, nullptr, sizeof(KeyParams)), 1);
    // Each key starts as -1/-1, so any key left unwritten is plain to see.
    for (int32_t i = 0; i < c.keys; ++i) *seq.keys[i].params = {-1, -1};
    seq.count = c.count;
    EXPECT_EQ(Blue().getInfo(0, 0, VFI_DEFAULTKEYS, &seq), 1) << c.count;
    for (int32_t i = 0; i < c.keys; ++i) {
      const KeyParams expected = i >= c.count ? KeyParams{-1, -1} : KeyParams{0, i == 0 ? 10 : 70};
      EXPECT_EQ(seq.keys[i].params->mode, expected.mode) << "count " << c.count << ", key " << i;
      EXPECT_EQ(seq.keys[i].params->level, expected.level) << "count " << c.count << ", key " << i;
    }
    // The real key count is put back so that freeing releases all the parameter blocks, whatever
    // count the case used.
    seq.count = c.keys;
    vft32FreeKeySeq(&seq);
  }
}

// Selectors other than 0 and 1, also those whose low byte or low 16 bits are
// 0 or 1, do nothing: the record is not read.
TEST_F(Modules, OtherInfoSelectorsTouchNothing) {
  KeySequence seq{};
  ASSERT_EQ(vft32NewKeySeq(&seq, 2, nullptr, sizeof(KeyParams)), 1);
  for (int32_t i = 0; i < 2; ++i) *seq.keys[i].params = {-1, -1};
  // 0x100 and 0x10000 have a low byte of 0, and 0x10000 also low 16 bits of 0, yet neither acts as
  // selector 0.
  for (int32_t selector : {2, -1, 1000, 0x100, 0x10000, INT32_MIN}) {
    EXPECT_EQ(Blue().getInfo(0, 0, selector, &seq), 1) << selector;
    for (int32_t i = 0; i < 2; ++i) EXPECT_EQ(seq.keys[i].params->level, -1) << selector;
  }
  // These selectors do not read the record, so null is accepted too.
  for (int32_t selector : {2, -1, 1000}) EXPECT_EQ(Blue().getInfo(0, 0, selector, nullptr), 1);
  vft32FreeKeySeq(&seq);
}

TEST_F(Modules, FilmWithoutKeysFollowsTheBuiltInSequence) {
  HostSession session(Blue());
  Picture source = RandomPicture(8, 6, 24, 8);
  // Without the host's keys the film follows the built-in keys, 10 at position 0 and 70 at
  // position 9. Ten frames land on positions 0 to 9, and so get the same rounded levels as
  // GetParams gives between those keys.
  HostSession::Film film = session.MakeFilm(source, 10, /*useOwnKeys=*/false);
  ASSERT_EQ(film.result, 1);
  std::vector<int32_t> levels, modes;
  for (const KeyParams& p : film.params) levels.push_back(p.level), modes.push_back(p.mode);
  EXPECT_EQ(levels, (std::vector<int32_t>{10, 17, 23, 30, 37, 43, 50, 57, 63, 70}));
  EXPECT_EQ(modes, std::vector<int32_t>(10, 0));
  EXPECT_EQ(film.positions, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // Every film frame must be the blue effect of the source, with 0 as the fill value given to
  // IsEffectOf.
  for (const Picture& frame : film.frames) EXPECT_TRUE(IsEffectOf(frame, source, Primary::Blue, 0));
}

// What MakeFilm receives: the film request, the module's two callbacks,
// -1, and while the request names no keys the built-in sequence, whose keys
// point at the module's own constant defaults.
TEST_F(Modules, PreviewFilmHandsMakeFilmTheBuiltInSequence) {
  for (const ModuleCase& m : kModules) {
    HostSession keyed(Module(m.name));
    std::string error;
    ASSERT_TRUE(keyed.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error)) << error;
    // The key callback the module installs through SetKeys, which MakeFilm must also receive.
    const KeyProcPtr moduleKeyProc = keyed.keys().keyProc;
    // The image that holds the module's entry point, against which the frame callback and the
    // default parameters are compared.
    const void* moduleImage = ImageHolding(reinterpret_cast<const void*>(Module(m.name).express));
    ASSERT_NE(moduleImage, nullptr);

    RecordedHostLibraryCalls calls;
    HostSession session(Module(m.name));
    ASSERT_EQ(session.MakeFilm(RandomPicture(4, 2, 24, 13), 3, false).result, 1) << m.name;
    const Vft32CallLog::MakeFilmCall& film = calls.log.makeFilm;
    EXPECT_EQ(film.calls, 1) << m.name;
    EXPECT_EQ(film.frameKind, -1) << m.name;
    EXPECT_EQ(film.keyProc, moduleKeyProc) << m.name;
    EXPECT_NE(film.frameProc, nullptr) << m.name;
    // The frame callback lies in the module's own image, so it is the module's and not the host's.
    EXPECT_EQ(ImageHolding(reinterpret_cast<const void*>(film.frameProc)), moduleImage) << m.name;
    ASSERT_NE(film.keySeq, nullptr) << m.name;
    EXPECT_EQ(film.sequence.extent, 9) << m.name;
    ASSERT_EQ(film.sequence.count, 2) << m.name;
    const int32_t positions[] = {0, 9};
    const KeyParams defaults[] = {{0, 10}, {0, 70}};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(film.keys[i].position, positions[i]) << m.name << ", key " << i;
      EXPECT_EQ(film.params[i].mode, defaults[i].mode) << m.name << ", key " << i;
      EXPECT_EQ(film.params[i].level, defaults[i].level) << m.name << ", key " << i;
      // Each built-in key's parameters lie inside the module's image, so they are the module's
      // constant defaults rather than blocks allocated at run time.
      EXPECT_EQ(ImageHolding(film.keys[i].params), moduleImage)
          << m.name << ", key " << i << ": the module's constant defaults";
    }

    // With the host's keys: the same, but their sequence.
    ASSERT_EQ(keyed.MakeFilm(RandomPicture(4, 2, 24, 14), 3, true).result, 1) << m.name;
    // The same log is still alive, so this is the second MakeFilm call and it received the
    // session's own sequence.
    EXPECT_EQ(film.calls, 2) << m.name;
    EXPECT_EQ(film.keySeq, &keyed.keys()) << m.name;
    EXPECT_EQ(film.frameKind, -1) << m.name;
    EXPECT_EQ(film.keyProc, moduleKeyProc) << m.name;
  }
}

// When MakeFilm fails, the request is left as the host gave it all the same.
TEST_F(Modules, FilmRequestIsRestoredWhenMakeFilmFails) {
  Picture source = RandomPicture(4, 2, 24, 15);
  std::vector<uint8_t> filmBits(source.bits.size());
  const struct {
    const char* what;
    int32_t frames;
    WORD bitCount;
    uint8_t* filmBits;
  } cases[] = {{"no frames", 0, 24, filmBits.data()},
               {"8-bit frames", 1, 8, filmBits.data()},
               {"nowhere to put the film", 1, 24, nullptr}};
  for (auto c : cases) {
    BITMAPINFOHEADER header = source.header();
    header.biBitCount = c.bitCount;
    FilmRequest request{c.frames,   &header, nullptr, source.bits.data(),
                        c.filmBits, nullptr, nullptr};
    RecordedHostLibraryCalls calls;
    EXPECT_EQ(Blue().getInfo(0, 0, VFI_MAKEFILM, &request), 0) << c.what;
    // MakeFilm was still handed the built-in sequence, and afterwards the request's key field is
    // null again, as the host gave it.
    EXPECT_NE(calls.log.makeFilm.keySeq, nullptr) << c.what << ": MakeFilm had the built-in keys";
    EXPECT_EQ(request.keySeq, nullptr) << c.what;
  }
}

TEST_F(Modules, FilmRequestFieldIsRestored) {
  HostSession session(Blue());
  std::string error;
  // Keys 0 at position 0 and 30 at position 30, so at every position between them the level equals
  // the position.
  ASSERT_TRUE(session.SetKeys({{0, KeyParams{0, 0}}, {30, KeyParams{0, 30}}}, &error)) << error;
  Picture source = RandomPicture(4, 2, 24, 9);
  BITMAPINFOHEADER header = source.header();
  std::vector<uint8_t> filmBits(source.bits.size() * 4);
  std::vector<KeyParams> params(4);
  FilmRequest request{4,      &header, nullptr, source.bits.data(), filmBits.data(), params.data(),
                      nullptr};
  // The request names no keys, so the film uses the built-in sequence, and the field is back to
  // null afterwards.
  EXPECT_EQ(Blue().getInfo(0, 0, VFI_MAKEFILM, &request), 1);
  EXPECT_EQ(request.keySeq, nullptr) << "the built-in sequence is gone again";

  // keys() returns a const reference, but the request field is a plain pointer; the module only
  // reads the sequence here.
  KeySequence* own = const_cast<KeySequence*>(&session.keys());
  request.keySeq = own;
  EXPECT_EQ(Blue().getInfo(0, 0, VFI_MAKEFILM, &request), 1);
  EXPECT_EQ(request.keySeq, own);
  // Levels of 10 at the second frame and 30 at the last fit frames at positions 0, 10, 20 and 30,
  // where under these keys the level equals the position.
  EXPECT_EQ(params[1].level, 10) << "the film followed the host's keys (0..30 over 4 frames)";
  EXPECT_EQ(params[3].level, 30);
}

}  // namespace
