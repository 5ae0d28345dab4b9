// Driving one loaded module the way an editing host does: it owns the clip's
// key sequence, hands it to the module (VFA_SETKEYS), runs render jobs
// (VFA_BEGIN, VFA_RENDER per frame, VFA_END), asks for the parameters in
// force (VFA_GETPARAMS) and for the preview film (VFI_MAKEFILM).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/plugin_api.h"
#include "tools/module/plugin_module.h"
#include "tools/picture/picture.h"

struct KeySpec {
  int32_t position;
  std::optional<KeyParams> params;  // none: the module's default for that key
};

// The first key whose position does not ascend from the key before it, as
// the positions of a key sequence must; keys.size() when all ascend.
size_t FirstKeyOutOfOrder(const std::vector<KeySpec>& keys);

class HostSession {
 public:
  explicit HostSession(const PluginModule& module) : module_(module) {}
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Builds the clip's keys (defaults from the module where none are given,
  // positions ascending) and hands them to the module. False with a reason.
  bool SetKeys(const std::vector<KeySpec>& keys, std::string* error);
  const KeySequence& keys() const { return sequence_; }

  // Whether render jobs of these keys render. A job begins with the first
  // key's parameters, and the modules render only jobs begun with mode 0:
  // with any other mode every frame passes unchanged, which the host knows
  // before it renders. False before SetKeys.
  bool RendersFrames() const;

  // The position a host asks the module about for `position`. The module
  // interpolates only between two keys that bracket the position; outside
  // them it would extrapolate, or wrap around before the first key. So the
  // host holds the first key's parameters before it and the last key's
  // after it by asking about the nearest key's position instead.
  int32_t HeldPosition(int32_t position) const;

  // VFA_GETPARAMS at `position` as given; the module's result.
  int32_t GetParams(int32_t position, KeyParams* out) const;
  // VFA_SAMEOPTION against `params` at `position`; the module's result.
  int32_t SameOption(int32_t position, const KeyParams& params) const;

  // The preview film: `frames` renders of `source`. With useOwnKeys the film
  // follows this session's keys, else the module's built-in sequence.
  struct Film {
    int32_t result = 0;
    std::vector<Picture> frames;
    std::vector<KeyParams> params;
    std::vector<int32_t> positions;
  };
  Film MakeFilm(const Picture& source, int32_t frames, bool useOwnKeys);

  const PluginModule& module() const { return module_; }
  // A record for `action` on this session's keys, with our MessageProc.
  ActionRecord MakeRecord(int32_t action) const;
  // The module's vfAction on `record`; what it shows meanwhile is collected
  // into this session's messages.
  int32_t Act(ActionRecord* record) const;

  // Texts the module showed during this session's calls, oldest first,
  // emptying the list. Each session has its own list, so sessions on other
  // threads never see each other's texts.
  std::vector<std::string> TakeMessages() const;
  // The newest of them, emptying the list; empty when the module showed none.
  std::string TakeLastMessage() const;

 private:
  // The module's vfGetInfo, collecting like Act.
  int32_t Ask(int32_t selector, void* record) const;

  const PluginModule& module_;
  KeySequence sequence_{};
  // Filled during the calls of the one thread that uses the session.
  mutable std::vector<std::string> messages_;
};

// One render job of a session; ends itself when destroyed.
class RenderJob {
 public:
  RenderJob(const HostSession& session, const BITMAPINFOHEADER& geometry)
      : session_(session), geometry_(geometry) {}
  ~RenderJob();
  RenderJob(const RenderJob&) = delete;
  RenderJob& operator=(const RenderJob&) = delete;

  int32_t Begin();
  // VFA_RENDER (or any other action code) of one frame at `position`.
  int32_t Render(int32_t position, const uint8_t* src, uint8_t* dst, int32_t action = VFA_RENDER);
  int32_t End();
  WorkArea* instance() const { return instance_; }

 private:
  const HostSession& session_;
  BITMAPINFOHEADER geometry_;
  WorkArea* instance_ = nullptr;
};

// Renders one picture at `position` in a job of its own into a new frame;
// the module's result. When the session's keys render no frames (see
// RendersFrames) and the module renders nothing, `out` is a copy of
// `source`.
int32_t RenderPicture(const HostSession& session, const Picture& source, int32_t position,
                      Picture* out);
