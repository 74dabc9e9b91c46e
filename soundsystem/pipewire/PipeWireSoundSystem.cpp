/*
 * Connects to a PipeWire server through a thread loop and follows the registry's audio sinks,
 * sources and links plus the "default" and "settings" metadata. It offers these as numbered wave
 * devices and as a mixer with a playback and a recording destination. Registry and proxy callbacks
 * run on the thread loop and update FGlobals, which only that loop touches. They also update the
 * FLock-guarded views (FKnown, FNodes, FLinks and the default names) that callers on other threads
 * read. Device numbers are indexes into FKnown, given by node name in the order nodes first
 * appear, and kept when a node leaves. Calls that touch proxies take the thread-loop lock before
 * FLock, the order the loop's own callbacks hold them in. After each graph change, NotifyMixers
 * tells open mixer handles which control values changed.
 */
#include "soundsystem/pipewire/PipeWireSoundSystem.h"

#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/param/audio/raw.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include "soundsystem/pipewire/PipeWireWave.h"

namespace quellmarin {

namespace {

// Device numbers given out at most (the list only grows while the program runs).
constexpr size_t MaxDevices = 256;
// How long a round trip to the server may take before the caller goes on.
constexpr int SyncSeconds = 2;

// Mixer lines and controls: destination d's own line has id 0x100 * (d + 1),
// its controls line id x 4 + kind.
enum TKind : uint32_t { kVolume = 0, kMute = 1, kMeter = 2 };
constexpr uint32_t LineID(uint32_t Destination) { return 0x100 * (Destination + 1); }
constexpr uint32_t ControlID(uint32_t Destination, TKind Kind) { return LineID(Destination) * 4 + Kind; }

// Desktop volume controls show a node's linear volume on a cubic scale; the
// mixer's 0 .. 65535 follows them, so that a level reads as it shows there.
uint32_t LevelOf(float Linear) {
  // Example: linear 0.125 has cube root 0.5, and 0.5 × 65535 = 32767.5 rounds to 32768. Negative
  // values read as 0, and anything above 1.0 is capped at 65535.
  const double v = std::round(std::cbrt(std::max(0.0f, Linear)) * 65535.0);
  return static_cast<uint32_t>(std::clamp(v, 0.0, 65535.0));
}
float LinearOf(uint32_t Level) {
  // The inverse of LevelOf: 32768 / 65535 ≈ 0.500008, and cubed that is ≈ 0.125. Levels above
  // 65535 count as 65535.
  const double v = std::min(Level, 65535u) / 65535.0;
  return static_cast<float>(v * v * v);
}

// The "name" of a default-device value such as {"name":"alsa_output.pci"}.
std::string JsonName(const char* Value) {
  if (Value == nullptr) return "";
  // A plain text search, not a JSON parser. key + 6 skips the six characters of "name" with its
  // quotes, and the text between the next two quotes is returned. A null value, a missing key or a
  // missing quote gives "".
  const char* key = std::strstr(Value, "\"name\"");
  if (key == nullptr) return "";
  const char* open = std::strchr(key + 6, '"');
  if (open == nullptr) return "";
  const char* close = std::strchr(open + 1, '"');
  return close ? std::string(open + 1, close) : "";
}

}  // namespace

// A sink or source of the graph with the proxy that reads and sets its
// volume. The thread loop owns it; its values are read under FLock.
struct TPipeWireSoundSystem::TNode {
  // The static param callback gets only the node as its data, so it reaches the sound system
  // through Owner.
  TPipeWireSoundSystem* Owner = nullptr;
  uint32_t Id = 0;
  std::string Name;
  bool Sink = false;
  // Bound in GlobalAdded. Destroyed in GlobalRemoved or in the destructor, on the thread loop.
  pw_proxy* Proxy = nullptr;
  spa_hook Listener{};
  pw_node_events Events{};
  // FLock:
  std::vector<float> Volumes;
  bool Mute = false;
  // Both stay false until a Props param carries that value. The volume and mute calls and the
  // mixer controls exist only once they are set.
  bool HaveVolume = false;
  bool HaveMute = false;
};

// One open mixer handle: its callback and the control values it last saw.
struct TPipeWireSoundSystem::TMixer {
  uintptr_t Handle = 0;
  TMixerProc Callback = nullptr;
  uintptr_t Instance = 0;
  // Replaced by each NotifyMixers pass. An id it lacks reads as an empty vector, so that control's
  // first real values count as a change.
  std::map<uint32_t, std::vector<uint32_t>> Seen;  // control id -> values
};

// The thread loop's listeners and proxies.
struct TPipeWireSoundSystem::TGlobals {
  spa_hook CoreListener{};
  pw_core_events CoreEvents{};
  spa_hook RegistryListener{};
  pw_registry_events RegistryEvents{};
  // Sequence number of the latest core done event. Sync waits until it reaches the number it sent.
  int SyncDone = -1;
  // Owns the nodes. FNodes holds raw pointers to the same objects for readers under FLock.
  std::map<uint32_t, std::unique_ptr<TNode>> Nodes;  // sinks and sources by global id
  pw_proxy* Metadata = nullptr;                      // "default": the default sink and source
  spa_hook MetadataListener{};
  pw_metadata_events MetadataEvents{};
  pw_proxy* Settings = nullptr;  // "settings": the graph's clock rate
  spa_hook SettingsListener{};
  pw_metadata_events SettingsEvents{};
};

// Each setup step that fails returns early and leaves the later handles null. In that case no
// registry is created and no node is ever tracked.
TPipeWireSoundSystem::TPipeWireSoundSystem() : FGlobals(std::make_unique<TGlobals>()) {
  pw_init(nullptr, nullptr);
  FLoop = pw_thread_loop_new("qm-pw-loop", nullptr);
  if (FLoop == nullptr) return;
  // client-rt.conf: the data thread asks for real-time priority.
  FContext = pw_context_new(pw_thread_loop_get_loop(FLoop),
                            pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
  if (FContext == nullptr) return;
  FDataLoop = pw_context_get_data_loop(FContext);
  // PipeWire's data thread, which runs the process callbacks, gets a name of
  // the program's, so that it can be told apart (top, the heap counter).
  if (spa_thread* data = pw_data_loop_get_thread(FDataLoop))
    pthread_setname_np(reinterpret_cast<pthread_t>(data), "qm-pw-data");
  if (pw_thread_loop_start(FLoop) < 0) return;

  TGlobals& g = *FGlobals;
  g.CoreEvents.version = PW_VERSION_CORE_EVENTS;
  // Stored under FLock because ServerDescription reads it from other threads.
  g.CoreEvents.info = [](void* Data, const pw_core_info* Info) {
    auto* self = static_cast<TPipeWireSoundSystem*>(Data);
    std::lock_guard lock(self->FLock);
    if (Info->version) self->FServerVersion = Info->version;
  };
  // Only the core's own done events count. The signal wakes Sync's timed wait so it can compare
  // SyncDone again.
  g.CoreEvents.done = [](void* Data, uint32_t Id, int Seq) {
    auto* self = static_cast<TPipeWireSoundSystem*>(Data);
    if (Id != PW_ID_CORE) return;
    self->FGlobals->SyncDone = Seq;
    pw_thread_loop_signal(self->FLoop, false);
  };
  g.CoreEvents.error = [](void* Data, uint32_t Id, int, int Res, const char* Message) {
    auto* self = static_cast<TPipeWireSoundSystem*>(Data);
    // The connection itself failed: the server is gone.
    if (Id == PW_ID_CORE && Res == -EPIPE) {
      self->SetLastDeviceError(std::string("PipeWire server gone: ") + (Message ? Message : ""));
      pw_thread_loop_signal(self->FLoop, false);
    }
  };
  g.RegistryEvents.version = PW_VERSION_REGISTRY_EVENTS;
  g.RegistryEvents.global = [](void* Data, uint32_t Id, uint32_t, const char* Type, uint32_t, const spa_dict* Props) {
    static_cast<TPipeWireSoundSystem*>(Data)->GlobalAdded(Id, Type, Props);
  };
  g.RegistryEvents.global_remove = [](void* Data, uint32_t Id) {
    static_cast<TPipeWireSoundSystem*>(Data)->GlobalRemoved(Id);
  };

  // Connecting and adding listeners under the loop lock stops callbacks from running before the
  // hooks are in place. Sync's timed wait also needs this lock held.
  pw_thread_loop_lock(FLoop);
  FCore = pw_context_connect(
      FContext, pw_properties_new(PW_KEY_APP_NAME, "Quellmarin", PW_KEY_APP_ICON_NAME, "quellmarin", nullptr), 0);
  if (FCore != nullptr) {
    pw_core_add_listener(FCore, &g.CoreListener, &g.CoreEvents, this);
    FRegistry = pw_core_get_registry(FCore, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(FRegistry, &g.RegistryListener, &g.RegistryEvents, this);
    // The globals, then what the bound nodes and the metadata say.
    Sync();
    // The first round trip delivers the globals, and GlobalAdded binds proxies while handling
    // them. Only a second round trip waits for those bound objects to send their first events.
    Sync();
  }
  pw_thread_loop_unlock(FLoop);
}

// Streams are closed and mixer handles dropped first, so no callback reaches objects torn down
// below.
TPipeWireSoundSystem::~TPipeWireSoundSystem() {
  FWaves.CloseAll();
  {
    std::lock_guard lock(FLock);
    FMixers.clear();
  }
  if (FLoop) {
    pw_thread_loop_lock(FLoop);
    {
      std::lock_guard lock(FLock);
      // FNodes is emptied before the owning nodes are destroyed, so no reader under FLock sees a
      // dangling pointer.
      FNodes.clear();
    }
    for (auto& [id, node] : FGlobals->Nodes)
      if (node->Proxy) pw_proxy_destroy(node->Proxy);
    FGlobals->Nodes.clear();
    if (FGlobals->Metadata) pw_proxy_destroy(FGlobals->Metadata);
    if (FGlobals->Settings) pw_proxy_destroy(FGlobals->Settings);
    if (FRegistry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(FRegistry));
    if (FCore) pw_core_disconnect(FCore);
    pw_thread_loop_unlock(FLoop);
    // The loop is stopped after unlocking. The context and the loop are destroyed only after its
    // thread has ended.
    pw_thread_loop_stop(FLoop);
  }
  if (FContext) pw_context_destroy(FContext);
  if (FLoop) pw_thread_loop_destroy(FLoop);
}

// A throwaway probe on its own plain loop. It only asks whether a connection can be made, then
// disconnects.
bool TPipeWireSoundSystem::Available() {
  pw_init(nullptr, nullptr);
  pw_loop* loop = pw_loop_new(nullptr);
  if (loop == nullptr) return false;
  bool answers = false;
  if (pw_context* context = pw_context_new(loop, nullptr, 0)) {
    if (pw_core* core = pw_context_connect(context, nullptr, 0)) {
      answers = true;
      pw_core_disconnect(core);
    }
    pw_context_destroy(context);
  }
  pw_loop_destroy(loop);
  return answers;
}

std::string TPipeWireSoundSystem::Name() const { return "PipeWire"; }

std::string TPipeWireSoundSystem::ServerDescription() const {
  std::lock_guard lock(FLock);
  return "PipeWire " + (FServerVersion.empty() ? std::string("(no server)") : FServerVersion) + " (library " +
         pw_get_library_version() + ")";
}

// The caller must hold the thread-loop lock. Each wait lasts at most SyncSeconds, and a timeout
// ends the loop, so the caller goes on with whatever has arrived by then.
void TPipeWireSoundSystem::Sync() {
  const int seq = pw_core_sync(FCore, PW_ID_CORE, 0);
  while (FGlobals->SyncDone < seq)
    if (pw_thread_loop_timed_wait(FLoop, SyncSeconds) != 0) break;
}

// ---- the graph (thread loop) --------------------------------------------------

void TPipeWireSoundSystem::GlobalAdded(uint32_t Id, const char* Type, const spa_dict* Props) {
  if (Props == nullptr) return;
  TGlobals& g = *FGlobals;
  if (std::strcmp(Type, PW_TYPE_INTERFACE_Link) == 0) {
    const char* out = spa_dict_lookup(Props, PW_KEY_LINK_OUTPUT_NODE);
    const char* in = spa_dict_lookup(Props, PW_KEY_LINK_INPUT_NODE);
    if (out && in) {
      std::lock_guard lock(FLock);
      // Maps the link's global id to its (output node, input node) pair, which MixerNode searches.
      FLinks[Id] = {static_cast<uint32_t>(std::strtoul(out, nullptr, 10)),
                    static_cast<uint32_t>(std::strtoul(in, nullptr, 10))};
    }
    // Called after the FLock scope has closed, because NotifyMixers takes FLock itself.
    if (out && in) LinksChanged();
    return;
  }
  if (std::strcmp(Type, PW_TYPE_INTERFACE_Metadata) == 0) {
    const char* name = spa_dict_lookup(Props, PW_KEY_METADATA_NAME);
    if (name == nullptr) return;
    const bool defaults = std::strcmp(name, "default") == 0;
    if (!defaults && std::strcmp(name, "settings") != 0) return;
    pw_proxy*& proxy = defaults ? g.Metadata : g.Settings;
    // Only the first metadata object of each name is bound. Later ones with the same name are
    // ignored.
    if (proxy) return;
    proxy = static_cast<pw_proxy*>(pw_registry_bind(FRegistry, Id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (proxy == nullptr) return;
    pw_metadata_events& events = defaults ? g.MetadataEvents : g.SettingsEvents;
    events.version = PW_VERSION_METADATA_EVENTS;
    if (defaults)
      events.property = [](void* Data, uint32_t, const char* Key, const char*, const char* Value) -> int {
        static_cast<TPipeWireSoundSystem*>(Data)->DefaultChanged(Key, Value);
        return 0;
      };
    else
      events.property = [](void* Data, uint32_t, const char* Key, const char*, const char* Value) -> int {
        auto* self = static_cast<TPipeWireSoundSystem*>(Data);
        // Only a positive clock.rate is stored. It goes into an atomic, so readers need no lock.
        if (Key && Value && std::strcmp(Key, "clock.rate") == 0 && std::atoi(Value) > 0)
          self->FGraphRate.store(static_cast<uint32_t>(std::atoi(Value)));
        return 0;
      };
    pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(proxy),
                             defaults ? &g.MetadataListener : &g.SettingsListener, &events, this);
    return;
  }
  if (std::strcmp(Type, PW_TYPE_INTERFACE_Node) != 0) return;
  const char* mediaClass = spa_dict_lookup(Props, PW_KEY_MEDIA_CLASS);
  const char* name = spa_dict_lookup(Props, PW_KEY_NODE_NAME);
  if (mediaClass == nullptr || name == nullptr) return;
  bool sink;
  // Only plain sinks and real or virtual sources become devices. Every other node class is
  // ignored.
  if (std::strcmp(mediaClass, "Audio/Sink") == 0)
    sink = true;
  else if (std::strcmp(mediaClass, "Audio/Source") == 0 || std::strcmp(mediaClass, "Audio/Source/Virtual") == 0)
    sink = false;
  else
    return;
  // The description falls back to the nick, then to the node name, so it is never null.
  const char* description = spa_dict_lookup(Props, PW_KEY_NODE_DESCRIPTION);
  if (description == nullptr) description = spa_dict_lookup(Props, PW_KEY_NODE_NICK);
  if (description == nullptr) description = name;

  auto node = std::make_unique<TNode>();
  node->Owner = this;
  node->Id = Id;
  node->Name = name;
  node->Sink = sink;
  node->Proxy = static_cast<pw_proxy*>(pw_registry_bind(FRegistry, Id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (node->Proxy) {
    node->Events.version = PW_VERSION_NODE_EVENTS;
    node->Events.param = [](void* Data, int, uint32_t ParamId, uint32_t, uint32_t, const spa_pod* Param) {
      auto* n = static_cast<TNode*>(Data);
      if (ParamId == SPA_PARAM_Props && Param) n->Owner->NodeProps(*n, Param);
    };
    // The listener's data is the TNode itself. Its address stays fixed because the unique_ptr only
    // moves into g.Nodes.
    pw_node_add_listener(reinterpret_cast<pw_node*>(node->Proxy), &node->Listener, &node->Events, node.get());
    uint32_t ids[1] = {SPA_PARAM_Props};
    pw_node_subscribe_params(reinterpret_cast<pw_node*>(node->Proxy), ids, 1);
  }
  {
    std::lock_guard lock(FLock);
    // Numbers are given by name. A node that returns under a name seen before gets its old number
    // back and is marked listed again.
    auto it = std::find_if(FKnown.begin(), FKnown.end(), [&](const TNodeDevice& k) { return k.Name == name; });
    // Once MaxDevices names are known, a new name gets no number. Its node is still tracked in
    // FNodes.
    if (it == FKnown.end() && FKnown.size() < MaxDevices) {
      FKnown.push_back({static_cast<uint32_t>(FKnown.size()), name, description, sink, true});
    } else if (it != FKnown.end()) {
      it->Description = description;
      it->Sink = sink;
      it->Listed = true;
    }
    FNodes[Id] = node.get();
  }
  g.Nodes[Id] = std::move(node);
  // Counts the change for WaveDevicesGeneration.
  FGeneration.fetch_add(1);
  LinksChanged();
}

void TPipeWireSoundSystem::GlobalRemoved(uint32_t Id) {
  TGlobals& g = *FGlobals;
  size_t link;
  {
    std::lock_guard lock(FLock);
    // erase returns 1 only when the id was a link. In that case it cannot also be a node, so the
    // function stops there.
    link = FLinks.erase(Id);
  }
  if (link) {
    LinksChanged();
    return;
  }
  auto it = g.Nodes.find(Id);
  if (it == g.Nodes.end()) return;
  // Moved out so the node lives to the end of the function, where its name is still needed.
  std::unique_ptr<TNode> node = std::move(it->second);
  g.Nodes.erase(it);
  bool stillListed = false;
  {
    std::lock_guard lock(FLock);
    FNodes.erase(Id);
    // Another global with the same name keeps the device listed, and its streams keep running.
    for (auto& [id, other] : FNodes) stillListed = stillListed || other->Name == node->Name;
    if (!stillListed)
      for (TNodeDevice& k : FKnown)
        if (k.Name == node->Name) k.Listed = false;
  }
  // The proxy is destroyed only after the node has left both maps, so no lookup finds a dead
  // proxy.
  if (node->Proxy) pw_proxy_destroy(node->Proxy);
  FGeneration.fetch_add(1);
  // A stream aimed at this node ends: it does not follow another device.
  if (!stillListed)
    FWaves.ForEach([&](TQueuedWave& Wave) {
      auto& wave = static_cast<TPipeWireWave&>(Wave);  // the table holds this sound system's streams only
      if (wave.Target() == node->Name) wave.DeviceLeft();
    });
  LinksChanged();
}

void TPipeWireSoundSystem::NodeProps(TNode& Node, const spa_pod* Param) {
  // Reads the channel volumes and mute out of a Props object. Any other param shape is ignored.
  if (!spa_pod_is_object(Param)) return;
  std::vector<float> volumes;
  bool haveVolume = false, haveMute = false, mute = false;
  const auto* object = reinterpret_cast<const spa_pod_object*>(Param);
  const spa_pod_prop* prop;
  SPA_POD_OBJECT_FOREACH(object, prop) {
    if (prop->key == SPA_PROP_channelVolumes) {
      float values[SPA_AUDIO_MAX_CHANNELS];
      // At most SPA_AUDIO_MAX_CHANNELS values are copied. An empty array leaves haveVolume false.
      const uint32_t n = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, values, SPA_AUDIO_MAX_CHANNELS);
      if (n > 0) {
        volumes.assign(values, values + n);
        haveVolume = true;
      }
    } else if (prop->key == SPA_PROP_mute) {
      // spa_pod_get_bool returns 0 on success, so a mute property of the wrong type is ignored.
      haveMute = spa_pod_get_bool(&prop->value, &mute) == 0;
    }
  }
  {
    std::lock_guard lock(FLock);
    // Only the values this param carries are overwritten. A mute-only update leaves Volumes as it
    // was.
    if (haveVolume) {
      Node.Volumes = std::move(volumes);
      Node.HaveVolume = true;
    }
    if (haveMute) {
      Node.Mute = mute;
      Node.HaveMute = true;
    }
  }
  LinksChanged();
}

void TPipeWireSoundSystem::DefaultChanged(const char* Key, const char* Value) {
  // A null key means the metadata was cleared: both defaults are forgotten.
  if (Key == nullptr) {  // every key cleared
    std::lock_guard lock(FLock);
    FDefaultSink.clear();
    FDefaultSource.clear();
  } else if (std::strcmp(Key, "default.audio.sink") == 0) {
    std::lock_guard lock(FLock);
    FDefaultSink = JsonName(Value);
  } else if (std::strcmp(Key, "default.audio.source") == 0) {
    std::lock_guard lock(FLock);
    FDefaultSource = JsonName(Value);
  } else {
    return;
  }
  // Reached only for the two default keys. Other keys change neither the generation nor the
  // mixers.
  FGeneration.fetch_add(1);
  LinksChanged();
}

void TPipeWireSoundSystem::LinksChanged() {
  // The mixer's lines may drive other nodes now, or their values changed:
  // every handle hears of the controls whose values it has not seen.
  NotifyMixers(0);
}

// ---- devices --------------------------------------------------------------------

std::vector<TPipeWireSoundSystem::TNodeDevice> TPipeWireSoundSystem::NodeDevices() const {
  // Returns a copy taken under FLock, gone devices included with Listed false.
  std::lock_guard lock(FLock);
  return FKnown;
}

bool TPipeWireSoundSystem::FindNode(const std::string& Name, uint32_t& DeviceID) const {
  std::lock_guard lock(FLock);
  for (const TNodeDevice& k : FKnown)
    if (k.Name == Name) {
      DeviceID = k.ID;
      return true;
    }
  return false;
}

// WAVE_MAPPER resolves the current default by name and fails when that name has no number. A
// number is an index into FKnown, and gone devices still describe with Listed false.
bool TPipeWireSoundSystem::DescribeNode(uint32_t DeviceID, bool Input, TNodeDevice& Device) const {
  std::lock_guard lock(FLock);
  if (DeviceID == WAVE_MAPPER) {
    const std::string& name = Input ? FDefaultSource : FDefaultSink;
    for (const TNodeDevice& k : FKnown)
      if (k.Name == name) {
        Device = k;
        return true;
      }
    return false;
  }
  if (DeviceID >= FKnown.size()) return false;
  Device = FKnown[DeviceID];
  return true;
}

uint32_t TPipeWireSoundSystem::waveInGetNumDevs() {
  std::lock_guard lock(FLock);
  return static_cast<uint32_t>(FKnown.size());
}
// One count for both directions, because FKnown holds sinks and sources alike. Input can use every
// entry; output cannot use a source.
uint32_t TPipeWireSoundSystem::waveOutGetNumDevs() { return waveInGetNumDevs(); }

MMRESULT TPipeWireSoundSystem::Caps(bool Capture, uint32_t DeviceID, char* Name, uint32_t& Formats,
                                    uint16_t& Channels) {
  TNodeDevice device;
  if (DeviceID != WAVE_MAPPER && !DescribeNode(DeviceID, Capture, device)) return MMSYSERR_BADDEVICEID;
  std::string name = DeviceID == WAVE_MAPPER ? std::string("default ") + (Capture ? "source" : "sink")
                                             : (Capture && device.Sink ? "Monitor of " : "") + device.Description;
  CopyName(Name, MAXPNAMELEN, "PipeWire " + name);
  // PipeWire converts every format and rate.
  Formats = (!Capture && DeviceID != WAVE_MAPPER && !device.Sink) ? 0 : 0x0FFFu;
  Channels = 2;
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireSoundSystem::waveInGetDevCapsA(uint32_t DeviceID, WAVEINCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(WAVEINCAPSA)) return MMSYSERR_INVALPARAM;
  WAVEINCAPSA c;
  MMRESULT r = Caps(true, DeviceID, c.szPname, c.dwFormats, c.wChannels);
  if (r == MMSYSERR_NOERROR) *Caps_ = c;
  return r;
}

MMRESULT TPipeWireSoundSystem::waveOutGetDevCapsA(uint32_t DeviceID, WAVEOUTCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(WAVEOUTCAPSA)) return MMSYSERR_INVALPARAM;
  WAVEOUTCAPSA c;
  MMRESULT r = Caps(false, DeviceID, c.szPname, c.dwFormats, c.wChannels);
  if (r != MMSYSERR_NOERROR) return r;
  // Playback devices report separate left and right volume, which waveOutGetVolume and
  // waveOutSetVolume serve.
  c.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME;
  *Caps_ = c;
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireSoundSystem::waveOutGetVolume(uint32_t DeviceID, uint32_t* Volume) {
  if (Volume == nullptr) return MMSYSERR_INVALPARAM;
  TNodeDevice device;
  if (!DescribeNode(DeviceID, false, device)) return DeviceID == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  std::lock_guard lock(FLock);
  // Left goes in the low word and right in the high word, and a mono node gives the same level to
  // both. Example: volumes {1.0, 0.125} give 0xFFFF | 32768 << 16 = 0x8000FFFF.
  for (auto& [id, node] : FNodes)
    if (node->Name == device.Name && node->Sink && node->HaveVolume && !node->Volumes.empty()) {
      const uint32_t left = LevelOf(node->Volumes[0]);
      const uint32_t right = LevelOf(node->Volumes[node->Volumes.size() > 1 ? 1 : 0]);
      *Volume = left | right << 16;
      return MMSYSERR_NOERROR;
    }
  return MMSYSERR_NOTSUPPORTED;
}

MMRESULT TPipeWireSoundSystem::waveOutSetVolume(uint32_t DeviceID, uint32_t Volume) {
  TNodeDevice device;
  if (!DescribeNode(DeviceID, false, device)) return DeviceID == WAVE_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
  uint32_t nodeId = 0;
  std::vector<float> volumes;
  {
    std::lock_guard lock(FLock);
    // No break: with several sink nodes of one name, the last one in id order is used. nodeId 0
    // means no match was found.
    for (auto& [id, node] : FNodes)
      if (node->Name == device.Name && node->Sink && node->HaveVolume) {
        nodeId = id;
        volumes = node->Volumes;
      }
  }
  if (nodeId == 0 || volumes.empty()) return MMSYSERR_NOTSUPPORTED;
  // Even channels take the low word and odd channels the high word. A 4-channel sink with Volume
  // 0x8000FFFF becomes {1.0, ≈0.125, 1.0, ≈0.125}.
  for (size_t c = 0; c < volumes.size(); ++c) volumes[c] = LinearOf(c % 2 ? Volume >> 16 : Volume & 0xFFFF);
  return SetNodeProps(nodeId, &volumes, nullptr);
}

// Either pointer may be null, and then that property is left out of the Props object. The node's
// stored Volumes and Mute change only when the node reports its Props back through NodeProps.
MMRESULT TPipeWireSoundSystem::SetNodeProps(uint32_t NodeId, const std::vector<float>* Volumes, const bool* Mute) {
  if (!Connected()) return MMSYSERR_NODRIVER;
  pw_thread_loop_lock(FLoop);
  auto it = FGlobals->Nodes.find(NodeId);
  if (it == FGlobals->Nodes.end() || it->second->Proxy == nullptr) {
    pw_thread_loop_unlock(FLoop);
    return MMSYSERR_NODRIVER;
  }
  // A stack buffer for one Props object: the volume array plus the mute flag.
  uint8_t podBuffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, podBuffer, sizeof podBuffer);
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  if (Volumes) {
    spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
    spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float, static_cast<uint32_t>(Volumes->size()), Volumes->data());
  }
  if (Mute) {
    spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
    spa_pod_builder_bool(&b, *Mute);
  }
  auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&b, &frame));
  // Sent while the loop lock is held, because proxies belong to the thread loop.
  const int err = pw_node_set_param(reinterpret_cast<pw_node*>(it->second->Proxy), SPA_PARAM_Props, 0, pod);
  pw_thread_loop_unlock(FLoop);
  if (err < 0) return ErrorCode(std::string("Could not set the volume of a PipeWire node: ") + std::strerror(-err));
  return MMSYSERR_NOERROR;
}

// ---- wave devices ---------------------------------------------------------------

MMRESULT TPipeWireSoundSystem::OpenWave(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX& Format,
                                        bool Query, TWaveInProc Callback, uintptr_t Instance) {
  std::string target, text;
  bool monitor = false;
  if (DeviceID == WAVE_MAPPER) {
    text = Capture ? "the default source" : "the default sink";
  } else {
    TNodeDevice device;
    if (!DescribeNode(DeviceID, Capture, device)) return MMSYSERR_BADDEVICEID;
    // Example text: the monitor of "Speakers" (alsa_output.pci). It is used in the error messages
    // and passed to the stream.
    text = (Capture && device.Sink ? "the monitor of \"" : "\"") + device.Description + "\" (" + device.Name + ")";
    if (!Capture && !device.Sink) return ErrorCode("The PipeWire source " + text + " records; it cannot play");
    if (!device.Listed) return ErrorCode("The PipeWire device " + text + " is not there (gone)");
    target = device.Name;
    monitor = Capture && device.Sink;
  }
  if (!ValidPcmFormat(Format)) return WAVERR_BADFORMAT;
  if (!Connected()) return ErrorCode("No PipeWire server answers");
  // A query succeeds once the device, the format and the connection have passed. No stream is
  // built.
  if (Query) return MMSYSERR_NOERROR;  // PipeWire converts every PCM format
  const MMRESULT r = FWaves.Add(*Handle, [&](uintptr_t NewHandle, std::unique_ptr<TQueuedWave>& Wave) {
    auto wave = std::make_unique<TPipeWireWave>(*this, Capture, NewHandle, target, monitor, text, Callback, Instance);
    const MMRESULT opened = wave->Open(Format);
    Wave = std::move(wave);
    return opened;
  });
  // Remembered per direction so that MixerNode can follow the newest stream's link.
  if (r == MMSYSERR_NOERROR) (Capture ? FLatestInput : FLatestOutput).store(*Handle);
  return r;
}

// ---- mixer ----------------------------------------------------------------------

TPipeWireSoundSystem::TNode* TPipeWireSoundSystem::MixerNode(bool Sink) {
  // The node the latest opened stream of that direction is linked to.
  uint32_t streamNode = 0;
  {
    // TUse keeps the stream from closing while its node id is read. A handle that is gone gives
    // streamNode 0.
    TWaves::TUse wave(FWaves, (Sink ? FLatestOutput : FLatestInput).load(), !Sink);
    if (wave) streamNode = static_cast<TPipeWireWave&>(*wave).NodeId();
  }
  // The caller must hold FLock. A link counts only when its far end is a tracked node of the
  // wanted kind, a sink for playback and a source for recording.
  if (streamNode != 0)
    for (auto& [id, link] : FLinks) {
      const uint32_t peer =
          Sink ? (link.first == streamNode ? link.second : 0) : (link.second == streamNode ? link.first : 0);
      auto it = FNodes.find(peer);
      if (peer != 0 && it != FNodes.end() && it->second->Sink == Sink) return it->second;
    }
  // Otherwise the mixer uses the default node of that direction, found by name. It returns nullptr
  // when that name is not among the tracked nodes.
  const std::string& name = Sink ? FDefaultSink : FDefaultSource;
  for (auto& [id, node] : FNodes)
    if (node->Name == name && node->Sink == Sink) return node;
  return nullptr;
}

void TPipeWireSoundSystem::NotifyMixers(uint32_t) {
  // Thread loop (its lock held): compares every handle's values with what
  // it last saw.
  struct TCall {
    TMixerProc Callback;
    uintptr_t Handle, Instance;
    uint32_t Control;
  };
  std::vector<TCall> calls;
  {
    std::lock_guard lock(FLock);
    if (FMixers.empty()) return;
    std::map<uint32_t, std::vector<uint32_t>> now;
    // d = 0 is playback (sink) and d = 1 is recording (source), matching the mixer's destinations.
    for (uint32_t d = 0; d < 2; ++d) {
      TNode* node = MixerNode(d == 0);
      if (node == nullptr) continue;
      if (node->HaveVolume) {
        std::vector<uint32_t>& v = now[ControlID(d, kVolume)];
        for (float f : node->Volumes) v.push_back(LevelOf(f));
      }
      if (node->HaveMute) now[ControlID(d, kMute)] = {node->Mute ? 1u : 0u};
    }
    for (auto& [h, mixer] : FMixers) {
      // Only ids present now are compared. A handle's first pass reports every such control,
      // because its Seen entries start empty.
      for (auto& [id, values] : now)
        if (mixer->Seen[id] != values) calls.push_back({mixer->Callback, h, mixer->Instance, id});
      mixer->Seen = now;
    }
  }
  // Callbacks run after FLock is released, so a callback may call the mixer functions, which take
  // FLock again.
  for (const TCall& c : calls)
    if (c.Callback) c.Callback(c.Handle, MM_MIXM_CONTROL_CHANGE, c.Instance, c.Handle, c.Control);
}

std::shared_ptr<TPipeWireSoundSystem::TMixer> TPipeWireSoundSystem::FindMixer(uintptr_t Handle) {
  std::lock_guard lock(FLock);
  auto it = FMixers.find(Handle);
  return it == FMixers.end() ? nullptr : it->second;
}

// One mixer while the server answers, none otherwise.
uint32_t TPipeWireSoundSystem::mixerGetNumDevs() { return Connected() ? 1 : 0; }

MMRESULT TPipeWireSoundSystem::mixerGetDevCapsA(uint32_t MixerID, MIXERCAPSA* Caps_, uint32_t CapsSize) {
  if (Caps_ == nullptr || CapsSize != sizeof(MIXERCAPSA)) return MMSYSERR_INVALPARAM;
  if (MixerID >= mixerGetNumDevs()) return MMSYSERR_BADDEVICEID;
  MIXERCAPSA c;
  CopyName(c.szPname, sizeof c.szPname, "PipeWire mixer");
  c.cDestinations = 2;
  *Caps_ = c;
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireSoundSystem::mixerOpen(HMIXER* Handle, uint32_t MixerID, TMixerProc Callback, uintptr_t Instance,
                                         uint32_t Flags) {
  // Only function callbacks or none are accepted. With CALLBACK_NULL the handle gets no
  // notifications.
  if (Flags != CALLBACK_FUNCTION && Flags != CALLBACK_NULL) return MMSYSERR_INVALFLAG;
  if (Handle == nullptr) return MMSYSERR_INVALPARAM;
  if (MixerID >= mixerGetNumDevs()) return MMSYSERR_BADDEVICEID;
  auto mixer = std::make_shared<TMixer>();
  mixer->Callback = Flags == CALLBACK_FUNCTION ? Callback : nullptr;
  mixer->Instance = Instance;
  // Registered on the thread loop, so that it starts from the values as
  // they are now and hears of every later change.
  mixer->Handle = FWaves.NewMixerHandle();
  // The lock order is thread loop, then FLock, the same order NotifyMixers holds them in when the
  // loop calls it. This keeps the two from deadlocking.
  pw_thread_loop_lock(FLoop);
  {
    std::lock_guard lock(FLock);
    FMixers[mixer->Handle] = mixer;
  }
  pw_thread_loop_unlock(FLoop);
  *Handle = mixer->Handle;
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireSoundSystem::mixerClose(HMIXER Handle) {
  // On the thread loop, so that no notification of the handle is under way
  // when it returns.
  if (!Connected()) return MMSYSERR_INVALHANDLE;
  // Holding the loop lock waits out any NotifyMixers pass that is running, including its
  // callbacks.
  pw_thread_loop_lock(FLoop);
  size_t erased;
  {
    std::lock_guard lock(FLock);
    erased = FMixers.erase(Handle);
  }
  pw_thread_loop_unlock(FLoop);
  return erased ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT TPipeWireSoundSystem::mixerGetLineInfoA(HMIXER Handle, MIXERLINEA* Line, uint32_t Flags) {
  if (!FindMixer(Handle)) return MMSYSERR_INVALHANDLE;
  if (Line == nullptr || Line->cbStruct != sizeof(MIXERLINEA)) return MMSYSERR_INVALPARAM;
  uint32_t destination;
  switch (Flags) {
    case MIXER_GETLINEINFOF_DESTINATION:
      destination = Line->dwDestination;
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      return MIXERR_INVALLINE;  // the destinations have no source lines
    case MIXER_GETLINEINFOF_LINEID:
      // Example: 0x200 / 0x100 - 1 = 1 (recording). An id of 0 wraps to 0xFFFFFFFF and fails the
      // destination > 1 check, and 0x150 fails the remainder check.
      destination = Line->dwLineID / 0x100 - 1;
      if (Line->dwLineID % 0x100 != 0) return MIXERR_INVALLINE;
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  if (destination > 1) return MIXERR_INVALLINE;
  std::lock_guard lock(FLock);
  TNode* node = MixerNode(destination == 0);
  MIXERLINEA l;
  l.dwDestination = destination;
  l.dwLineID = LineID(destination);
  l.fdwLine = node ? MIXERLINE_LINEF_ACTIVE : MIXERLINE_LINEF_DISCONNECTED;
  l.dwComponentType = destination == 0 ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  // Two channels unless the node is mono, and two when there is no node.
  l.cChannels = node && node->Volumes.size() == 1 ? 1 : 2;
  l.cConnections = 0;
  // Counts the volume and mute controls the node has. The recording line always adds its peak
  // meter.
  l.cControls = (node && node->HaveVolume) + (node && node->HaveMute) + (destination == 1);
  CopyName(l.szShortName, sizeof l.szShortName, destination == 0 ? "Master" : "Recording");
  CopyName(l.szName, sizeof l.szName, destination == 0 ? "Master Volume" : "Recording Control");
  // The target types for wave out and wave in.
  l.Target.dwType = destination == 0 ? 4 : 3;  // wave out, wave in
  CopyName(l.Target.szPname, sizeof l.Target.szPname, "PipeWire mixer");
  *Line = l;
  return MMSYSERR_NOERROR;
}

MMRESULT TPipeWireSoundSystem::mixerGetLineControlsA(HMIXER Handle, MIXERLINECONTROLSA* Controls, uint32_t Flags) {
  if (!FindMixer(Handle)) return MMSYSERR_INVALHANDLE;
  if (Controls == nullptr || Controls->cbStruct != sizeof(MIXERLINECONTROLSA) ||
      Controls->cbmxctrl != sizeof(MIXERCONTROLA) || Controls->pamxctrl == nullptr)
    return MMSYSERR_INVALPARAM;
  // Both destinations' control lists are rebuilt for each call, from the nodes MixerNode picks at
  // that moment.
  std::vector<MIXERCONTROLA> all[2];
  {
    std::lock_guard lock(FLock);
    for (uint32_t d = 0; d < 2; ++d) {
      TNode* node = MixerNode(d == 0);
      auto add = [&](TKind Kind) {
        MIXERCONTROLA c;
        c.dwControlID = ControlID(d, Kind);
        switch (Kind) {
          case kVolume:
            c.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
            c.Bounds.lMaximum = 65535;
            c.Metrics.cSteps = 65535;
            CopyName(c.szShortName, sizeof c.szShortName, "Volume");
            CopyName(c.szName, sizeof c.szName, d == 0 ? "Master Volume" : "Recording Volume");
            break;
          case kMute:
            c.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
            c.fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
            c.Bounds.lMaximum = 1;
            CopyName(c.szShortName, sizeof c.szShortName, "Mute");
            CopyName(c.szName, sizeof c.szName, d == 0 ? "Master Mute" : "Recording Mute");
            break;
          case kMeter:
            c.dwControlType = MIXERCONTROL_CONTROLTYPE_PEAKMETER;
            c.Bounds.lMinimum = -32768;
            c.Bounds.lMaximum = 32767;
            CopyName(c.szShortName, sizeof c.szShortName, "Peak");
            CopyName(c.szName, sizeof c.szName, "Recording Peak");
            break;
        }
        all[d].push_back(c);
      };
      if (node && node->HaveVolume) add(kVolume);
      if (node && node->HaveMute) add(kMute);
      if (d == 1) add(kMeter);
    }
  }
  auto find = [&](auto Match) -> const MIXERCONTROLA* {
    for (auto& list : all)
      for (auto& c : list)
        if (Match(c)) return &c;
    return nullptr;
  };
  switch (Flags) {
    case MIXER_GETLINECONTROLSF_ALL: {
      const uint32_t d = Controls->dwLineID / 0x100 - 1;
      if (Controls->dwLineID % 0x100 != 0 || d > 1) return MIXERR_INVALLINE;
      // The caller must ask for exactly as many controls as the line has now, which can change
      // along with the graph.
      if (Controls->cControls != all[d].size()) return MMSYSERR_INVALPARAM;
      std::copy(all[d].begin(), all[d].end(), Controls->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      const MIXERCONTROLA* c = find([&](const MIXERCONTROLA& x) { return x.dwControlID == Controls->dwControlID; });
      if (!c) return MIXERR_INVALCONTROL;
      // Control id / 4 gives the line id, e.g. 0x401 / 4 = 0x100.
      Controls->dwLineID = c->dwControlID / 4;
      *Controls->pamxctrl = *c;
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      const MIXERCONTROLA* c = find([&](const MIXERCONTROLA& x) {
        return x.dwControlID / 4 == Controls->dwLineID && x.dwControlType == Controls->dwControlType;
      });
      if (!c) return MIXERR_INVALCONTROL;
      *Controls->pamxctrl = *c;
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
}

MMRESULT TPipeWireSoundSystem::mixerGetControlDetailsA(HMIXER Handle, MIXERCONTROLDETAILS* Details, uint32_t Flags) {
  if (!FindMixer(Handle)) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_GETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS) || Details->cbDetails != 4 ||
      Details->paDetails == nullptr || Details->cChannels < 1 || Details->cMultipleItems != 0)
    return MMSYSERR_INVALPARAM;
  // Example: 0x802 / 4 = 0x200, and 0x200 / 0x100 - 1 = 1 with kind 2 (meter). A remainder of the
  // line part marks an invalid id.
  const uint32_t d = Details->dwControlID / 4 / 0x100 - 1;
  const auto kind = static_cast<TKind>(Details->dwControlID % 4);
  if (Details->dwControlID / 4 % 0x100 != 0 || d > 1) return MIXERR_INVALCONTROL;
  auto* out = static_cast<uint32_t*>(Details->paDetails);
  if (kind == kMeter) {
    // The meter exists only on the recording line. It takes one or two channels, and ReadPeak
    // supplies them.
    if (d != 1 || Details->cChannels > 2) return d != 1 ? MIXERR_INVALCONTROL : MMSYSERR_INVALPARAM;
    int32_t left = 0, right = 0;
    ReadPeak(left, right);
    // Signed peaks are stored bit for bit in the unsigned detail slots.
    out[0] = static_cast<uint32_t>(left);
    if (Details->cChannels == 2) out[1] = static_cast<uint32_t>(right);
    return MMSYSERR_NOERROR;
  }
  std::lock_guard lock(FLock);
  TNode* node = MixerNode(d == 0);
  if (kind == kVolume) {
    if (!node || !node->HaveVolume || node->Volumes.empty()) return MIXERR_INVALCONTROL;
    // Only the first two channels are reported, even for a node with more.
    const uint32_t channels = node->Volumes.size() == 1 ? 1 : 2;
    if (Details->cChannels > channels) return MMSYSERR_INVALPARAM;
    for (uint32_t c = 0; c < Details->cChannels; ++c) out[c] = LevelOf(node->Volumes[c]);
    return MMSYSERR_NOERROR;
  }
  if (kind == kMute) {
    if (!node || !node->HaveMute) return MIXERR_INVALCONTROL;
    if (Details->cChannels != 1) return MMSYSERR_INVALPARAM;
    out[0] = node->Mute ? 1 : 0;
    return MMSYSERR_NOERROR;
  }
  return MIXERR_INVALCONTROL;
}

MMRESULT TPipeWireSoundSystem::mixerSetControlDetails(HMIXER Handle, const MIXERCONTROLDETAILS* Details,
                                                      uint32_t Flags) {
  if (!FindMixer(Handle)) return MMSYSERR_INVALHANDLE;
  if (Flags != MIXER_SETCONTROLDETAILSF_VALUE) return MMSYSERR_INVALFLAG;
  if (Details == nullptr || Details->cbStruct != sizeof(MIXERCONTROLDETAILS) || Details->cbDetails != 4 ||
      Details->paDetails == nullptr || Details->cChannels < 1 || Details->cMultipleItems != 0)
    return MMSYSERR_INVALPARAM;
  const uint32_t d = Details->dwControlID / 4 / 0x100 - 1;
  const auto kind = static_cast<TKind>(Details->dwControlID % 4);
  if (Details->dwControlID / 4 % 0x100 != 0 || d > 1 || kind == kMeter) return MIXERR_INVALCONTROL;
  const auto* in = static_cast<const uint32_t*>(Details->paDetails);
  uint32_t nodeId = 0;
  std::vector<float> volumes;
  bool mute = false;
  {
    std::lock_guard lock(FLock);
    TNode* node = MixerNode(d == 0);
    if (!node || (kind == kVolume && !node->HaveVolume) || (kind == kMute && !node->HaveMute))
      return MIXERR_INVALCONTROL;
    nodeId = node->Id;
    if (kind == kVolume) {
      const uint32_t channels = node->Volumes.size() == 1 ? 1 : 2;
      if (Details->cChannels > channels) return MMSYSERR_INVALPARAM;
      for (uint32_t v = 0; v < Details->cChannels; ++v)
        if (in[v] > 65535) return MIXERR_INVALVALUE;
      volumes = node->Volumes;
      // One value sets every channel. Two values alternate left and right, e.g. {65535, 0} on a
      // 4-channel node gives {1, 0, 1, 0}.
      for (size_t c = 0; c < volumes.size(); ++c) volumes[c] = LinearOf(in[Details->cChannels == 1 ? 0 : c % 2]);
    } else {
      if (Details->cChannels != 1) return MMSYSERR_INVALPARAM;
      if (in[0] > 1) return MIXERR_INVALVALUE;
      mute = in[0] != 0;
    }
  }
  // The new value reaches the mixers only after the node reports its Props back.
  return kind == kVolume ? SetNodeProps(nodeId, &volumes, nullptr) : SetNodeProps(nodeId, nullptr, &mute);
}

}  // namespace quellmarin
