// module_dump: everything the three modules produce for one fixed set of
// inputs, written to files, so that two builds of them (native Linux and
// 32-bit Windows under Wine) can be compared byte for byte.
//
//   module_dump OUT_DIR
//
// Per module: OUT_DIR/<module>.txt lists the description block, thousands of
// interpolations, parameter queries, action results and a checksum of every
// rendered frame; OUT_DIR/<module>.frames holds the frames themselves, in the
// order the list names them.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "host/plugin_api.h"
#include "sund_variants.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/picture.h"
#include "tools/session/host_session.h"

namespace {

// Every module the build names, dumped in this order; main goes on to the next one after a
// failure, so one broken module does not hide the others.
const char* const kModuleNames[] = {SUND_MODULE_NAMES};

// Written into every destination before a render, so bytes a module leaves
// alone show up as this value.
constexpr uint8_t kUntouched = 0xA5;

// A fixed pseudo-random sequence (64-bit LCG), the same on every platform.
class Sequence {
 public:
  // Advances the state by unsigned 64-bit arithmetic, which wraps the same way in every build, and
  // returns the top 32 bits of the new state.
  uint32_t Next() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state_ >> 32);
  }
  // The arithmetic is widened to 64 bits so high - low + 1 cannot overflow even for the full int32
  // range. Example: Between(1, 10) gives Next() % 10 + 1, a value from 1 to 10.
  int32_t Between(int32_t low, int32_t high) {  // inclusive
    return int32_t(int64_t(low) + int64_t(Next() % (uint64_t(int64_t(high) - low) + 1)));
  }

 private:
  // Each Sequence starts from this seed, so every function that makes its own Sequence replays the
  // same stream on both platforms.
  uint64_t state_ = 0x5EED5EED12345678ull;
};

// Hashes the bytes in order, so equal frames give equal checksums on every build. Frame prints the
// result as two 32-bit halves, which needs only %x.
uint64_t Checksum(const std::vector<uint8_t>& bytes) {  // FNV-1a
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ull;
  return hash;
}

// Writes the text list and the frame bytes side by side. Each Frame call appends one line and one
// block, so the n-th frame line describes the n-th block in .frames. A block's offset is the sum
// of the byte counts listed before it.
class Dump {
 public:
  // Both files binary, so that lines end in "\n" on every platform.
  explicit Dump(const std::string& base)
      : text_(base + ".txt", std::ios::binary), frames_(base + ".frames", std::ios::binary) {}
  // DumpModule checks this once after opening and again at the end, so a write that fails midway
  // shows up only in DumpModule's final result.
  bool ok() const { return text_.good() && frames_.good(); }

  // Formats twice. The first vsnprintf, given no buffer, measures the length, and the second fills
  // a buffer of that size plus room for the terminator. The va_copy is needed because the first
  // call uses up args. Format index 2 skips the implicit this.
  void Line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::vector<char> buffer(size_t(std::vsnprintf(nullptr, 0, format, args)) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    va_end(again);
    va_end(args);
    text_ << buffer.data() << '\n';
  }

  // The checksum line goes into the text file before the bytes are written, which keeps the line
  // order and the block order the same.
  void Frame(const std::string& what, const std::vector<uint8_t>& bytes) {
    const uint64_t checksum = Checksum(bytes);
    Line("frame %s: %u bytes, fnv1a %08x%08x", what.c_str(), unsigned(bytes.size()),
         unsigned(checksum >> 32), unsigned(checksum));
    frames_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

 private:
  std::ofstream text_;
  std::ofstream frames_;
};

// Hex of every byte of the FilterInfo struct, padding included, so a difference in layout between
// the builds shows up as well as a difference in values.
void DumpDescription(const PluginModule& module, Dump& dump) {
  const FilterInfo info = module.Describe();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
  std::string hex;
  for (size_t i = 0; i < sizeof info; ++i) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    hex += pair;
  }
  dump.Line("filterinfo %s", hex.c_str());
}

// Key pairs of every kind: short and long spans, small and full-range levels.
void DumpInterpolations(KeyProcPtr keyProc, Dump& dump) {
  Sequence random;
  for (int i = 0; i < 20000; ++i) {
    // Span limits cycle with i % 4 and full-range levels come with i % 3. Because 3 and 4 share no
    // factor, each combination recurs every 12 pairs.
    const int32_t spanLimits[] = {10, 1000, 1 << 20, INT32_MAX};
    const int32_t span = random.Between(1, spanLimits[i % 4]);
    const int32_t firstPosition = random.Between(-1000, 1000);
    const int32_t levelLimit = i % 3 == 0 ? INT32_MAX : 1000;
    KeyParams from{random.Between(0, 1), random.Between(-levelLimit, levelLimit)};
    KeyParams to{random.Between(0, 1), random.Between(-levelLimit, levelLimit)};
    KeyRecord first{firstPosition, &from};
    // Positions are added as uint32_t, so a span near INT32_MAX wraps modulo 2^32 instead of
    // overflowing a signed int.
    KeyRecord second{int32_t(uint32_t(firstPosition) + uint32_t(span)), &to};
    const int32_t position = int32_t(uint32_t(firstPosition) + uint32_t(random.Between(0, span)));
    // Starts at -1 so any field the key proc does not set is visible in the line.
    KeyParams out{-1, -1};
    KeyParams* target = &out;
    const int32_t result = keyProc(VFK_INTERPOLATE, position, &target, &first, &second);
    dump.Line("interpolate (%d: %d %d) (%d: %d %d) at %d -> %d (%d %d)", first.position, from.mode,
              from.level, second.position, to.mode, to.level, position, result, out.mode,
              out.level);
  }
}

// Keys at 0 and 10 with levels 0 and 45: 7/10 is not exact in double, so
// position 7 must give 31, not 32. One line, which the Windows stage shows.
bool DumpLevelExample(const PluginModule& module, Dump& dump) {
  // A separate session, so these keys do not affect the sessions DumpModule uses later.
  HostSession session(module);
  std::string error;
  // A false return makes DumpModule give up on this module.
  if (!session.SetKeys({{0, KeyParams{0, 0}}, {10, KeyParams{0, 45}}}, &error)) return false;
  std::string levels;
  for (int32_t position = 0; position <= 10; ++position) {
    KeyParams params{-1, -1};
    session.GetParams(position, &params);
    levels += " " + std::to_string(params.level);
  }
  dump.Line("levels between keys (0: 0 0) and (10: 0 45) at 0..10:%s", levels.c_str());
  return true;
}

void DumpParameterQueries(HostSession& session, Dump& dump) {
  // Positions -2 to 13 cover the range before the first key at 0, the range between the keys, and
  // the range past the last key at 11.
  for (int32_t position = -2; position <= 13; ++position) {
    KeyParams params{-1, -1};
    const int32_t result = session.GetParams(position, &params);
    dump.Line("getparams at %d -> %d (%d %d)", position, result, params.mode, params.level);
    // SameOption is asked twice: once with the params just returned and once with the fixed pair
    // (0 43).
    dump.Line("sameoption as found at %d -> %d", position, session.SameOption(position, params));
    dump.Line("sameoption (0 43) at %d -> %d", position, session.SameOption(position, {0, 43}));
  }
}

Picture NoisePicture(int32_t width, int32_t height, int32_t bitsPerPixel, Sequence& random) {
  Picture picture = Picture::Blank(width, height, bitsPerPixel);
  // Keeps the top byte of each Next value.
  for (uint8_t& byte : picture.bits) byte = uint8_t(random.Next() >> 24);
  return picture;
}

std::vector<Picture> SourcePictures() {
  // A fresh Sequence, so the noise pictures are the same in every run and on both platforms.
  Sequence random;
  std::vector<Picture> pictures;
  pictures.push_back(MakeTestPicture(320, 240));
  // Odd widths and heights of 1, with both 24 and 32 bits per pixel, exercise the row ends and the
  // smallest frames.
  const int32_t sizes[][3] = {{1, 1, 24}, {3, 1, 24},   {5, 1, 24}, {2, 2, 24},
                              {7, 5, 24}, {33, 17, 24}, {9, 4, 32}, {1, 3, 32}};
  for (const auto& size : sizes)
    pictures.push_back(NoisePicture(size[0], size[1], size[2], random));
  return pictures;
}

std::string Describe(const Picture& picture) {
  return std::to_string(picture.width) + "x" + std::to_string(picture.height) + "x" +
         std::to_string(picture.bitsPerPixel);
}

// One render job over the picture: several positions, an unknown action code,
// and a frame kind the module skips.
void DumpRenders(HostSession& session, const Picture& source, const char* keys, Dump& dump) {
  RenderJob job(session, source.header());
  const int32_t begun = job.Begin();
  dump.Line("begin %s keys %s -> %d", Describe(source).c_str(), keys, begun);
  struct Call {
    int32_t position, action, frameKindSet, frameKind;
  };
  // Three render positions, action 9 as an action code that is not VFA_RENDER, kind 11 with
  // frameKindSet on, and kind 11 with it off.
  const Call calls[] = {{0, VFA_RENDER, 0, 0}, {5, VFA_RENDER, 0, 0},  {9, VFA_RENDER, 0, 0},
                        {5, 9, 0, 0},          {5, VFA_RENDER, 1, 11}, {5, VFA_RENDER, 0, 11}};
  for (const Call& call : calls) {
    // A fresh destination filled with kUntouched for each call. Bytes that a call leaves alone,
    // including on failure, show as that value rather than as leftovers from the previous call.
    std::vector<uint8_t> destination(source.bits.size(), kUntouched);
    ActionRecord record = session.MakeRecord(call.action);
    BITMAPINFOHEADER header = source.header();
    record.position = call.position;
    record.frameKindSet = call.frameKindSet;
    record.frameKind = call.frameKind;
    record.bitmapInfo = &header;
    record.srcBits = const_cast<uint8_t*>(source.bits.data());
    record.dstBits = destination.data();
    record.instance = job.instance();
    // The record comes from the session and is then given this call's fields. Its instance ties it
    // to the job begun above.
    const int32_t result = session.module().action(0, &record);
    char what[160];
    std::snprintf(what, sizeof what, "%s keys %s action %d at %d kind %d/%d -> %d",
                  Describe(source).c_str(), keys, call.action, call.position, call.frameKindSet,
                  call.frameKind, result);
    dump.Frame(what, destination);
  }
  dump.Line("end -> %d", job.End());
}

void DumpFilm(HostSession& session, const Picture& source, int32_t frames, bool ownKeys,
              Dump& dump) {
  HostSession::Film film = session.MakeFilm(source, frames, ownKeys);
  dump.Line("film %s %s keys, %d frames -> %d", Describe(source).c_str(),
            ownKeys ? "session" : "built-in", frames, film.result);
  // One dump entry per film frame. The positions and params vectors are read with the same index.
  for (size_t i = 0; i < film.frames.size(); ++i) {
    char what[96];
    std::snprintf(what, sizeof what, "film frame %u at %d (%d %d)", unsigned(i), film.positions[i],
                  film.params[i].mode, film.params[i].level);
    dump.Frame(what, film.frames[i].bits);
  }
}

// Appends, in a fixed order, the description, the level example, the interpolations, the queries,
// the renders and the films, so the files of two builds line up entry by entry.
bool DumpModule(const std::string& name, const std::string& outDir) {
  std::string error;
  auto module = PluginModule::Open(ResolveModulePath(name), &error);
  if (!module) {
    std::fprintf(stderr, "module_dump: %s\n", error.c_str());
    return false;
  }
  Dump dump(outDir + "/" + name);
  if (!dump.ok()) {
    std::fprintf(stderr, "module_dump: cannot write into %s\n", outDir.c_str());
    return false;
  }
  DumpDescription(*module, dump);
  if (!DumpLevelExample(*module, dump)) {
    std::fprintf(stderr, "module_dump: %s refused the example keys\n", name.c_str());
    return false;
  }

  HostSession session(*module);
  // Two keys without params (nullopt) and two with params. Keys 0 to 11 are the span the parameter
  // queries probe.
  if (!session.SetKeys(
          {{0, std::nullopt}, {3, KeyParams{1, -50}}, {10, KeyParams{0, 1000}}, {11, std::nullopt}},
          &error)) {
    std::fprintf(stderr, "module_dump: %s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  // The interpolations call the session's key proc directly with keys made for each pair, not with
  // the session's own keys.
  DumpInterpolations(session.keys().keyProc, dump);
  DumpParameterQueries(session, dump);

  // Every source picture is rendered under both of these key sets: keys without params, and keys
  // in mode 1.
  HostSession previewKeys(*module);
  HostSession modeOneKeys(*module);
  if (!previewKeys.SetKeys({{0, std::nullopt}, {9, std::nullopt}}, &error) ||
      !modeOneKeys.SetKeys({{0, KeyParams{1, 10}}, {9, KeyParams{1, 70}}}, &error)) {
    std::fprintf(stderr, "module_dump: %s: %s\n", name.c_str(), error.c_str());
    return false;
  }
  for (const Picture& source : SourcePictures()) {
    DumpRenders(previewKeys, source, "mode 0", dump);
    DumpRenders(modeOneKeys, source, "mode 1", dump);
  }
  const Picture filmSource = MakeTestPicture(64, 48);
  DumpFilm(previewKeys, filmSource, 10, false, dump);
  DumpFilm(session, filmSource, 12, true, dump);
  std::printf("%s: dumped into %s/%s.txt and .frames\n", name.c_str(), outDir.c_str(),
              name.c_str());
  // Checked again here so that a write failure during the dump still counts as a failure.
  return dump.ok();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: module_dump OUT_DIR\n");
    return 2;
  }
  int status = 0;
  for (const char* name : kModuleNames)
    if (!DumpModule(name, argv[1])) status = 1;
  return status;
}
