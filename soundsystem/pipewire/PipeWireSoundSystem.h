#pragma once
// The sound system on PipeWire (libpipewire 0.3): wave input and output as
// pw_streams, the device lists and the mixer from the PipeWire graph.
//
// Devices
//   * WAVE_MAPPER follows the graph's default sink (output) and default source
//     (input), as the session manager chooses them.
//   * Device numbers 0, 1, ... name the graph's sinks and sources, one list for
//     both directions: a sink plays (output) and, as input, records what it
//     plays (its monitor); a source records. A number keeps its node (by node
//     name) for the life of the sound system; a node that appears later is
//     appended, and a node that leaves keeps its number (opening it then fails
//     with a text that says it is gone; when a node of that name comes back,
//     the number names it again).
//   * Mixer device 0: destination 0 "Master Volume" is the sink the output
//     uses (the latest opened output's, else the default sink), destination
//     1 "Recording Control" the source the input uses, each with the node's
//     volume (channelVolumes, on the cubic scale desktop volume controls
//     show) and mute, and the recording line with a peak meter measured from
//     the captured samples.
//
// Threads
//   * A thread loop of PipeWire's ("qm-pw-loop") runs the registry, the node
//     and metadata listeners and every stream's state changes; PipeWire's data
//     thread (named "qm-pw-data" here) runs the streams' process callbacks and
//     every wave notification.
//   * The device list and the nodes' volumes are kept under a short lock that
//     the thread loop and the callers take and the data thread never does.
//   * waveInAddBuffer and waveOutWrite (and CaptureDelay) take no lock and
//     allocate nothing: the handle leads to its device through a fixed table,
//     and the buffer joins a lock-free queue of the device. Reset and close
//     hand their work to the data thread and wait for it.
//   * Mixer change notifications come on the thread loop.
//
// Faults
//   * Overruns (input frames that found no buffer waiting) and underruns (an
//     output that ran dry and then went on: a gap) are counted.
//   * A stream whose device leaves, or that PipeWire ends with an error,
//     returns every buffer it holds and rests; further prepare, add, write
//     and start calls fail with MMSYSERR_NODRIVER. LastDeviceError() tells
//     why. A stream on WAVE_MAPPER follows the default device instead.
//
// The streams carry the application's name "Quellmarin", its icon, their
// media category and role, so PipeWire's tools and desktop volume controls
// show them by name.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "soundsystem/SoundSystem.h"
#include "soundsystem/WaveSoundSystem.h"

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_data_loop;
struct spa_dict;
struct spa_pod;

namespace quellmarin {

class TPipeWireWave;

// The wave calls are passed on to the streams (TPipeWireWave) by the shared
// layer (soundsystem/WaveSoundSystem.h).
class TPipeWireSoundSystem : public TWaveSoundSystem {
public:
  // Connects to the PipeWire server of the environment (PIPEWIRE_REMOTE, or
  // the default socket in XDG_RUNTIME_DIR) and reads the graph once.
  TPipeWireSoundSystem();
  ~TPipeWireSoundSystem() override;

  // True when a PipeWire server answers. Keeps nothing open.
  static bool Available();
  // Connected to the server (construction may fail to connect: every device
  // list is then empty and every open fails).
  bool Connected() const { return FCore != nullptr; }

  std::string Name() const override;
  void SetPeriodHint(int32_t Frames) override { FPeriodHint.store(Frames); }
  // The output then has PipeWire's trigger flag and the two streams one node
  // group (one driver): the input's process callback triggers the output's
  // after its own, as PipeWire's own loopback does.
  bool SetInCycleHint(bool On) override {
    FInCycleHint.store(On);
    return On;
  }
  // "PipeWire <server version> (library <version>)".
  std::string ServerDescription() const;

  uint32_t waveInGetNumDevs() override;
  MMRESULT waveInGetDevCapsA(uint32_t DeviceID, WAVEINCAPSA* Caps, uint32_t CapsSize) override;
  uint32_t waveOutGetNumDevs() override;
  MMRESULT waveOutGetDevCapsA(uint32_t DeviceID, WAVEOUTCAPSA* Caps, uint32_t CapsSize) override;
  MMRESULT waveOutGetVolume(uint32_t DeviceID, uint32_t* Volume) override;
  MMRESULT waveOutSetVolume(uint32_t DeviceID, uint32_t Volume) override;

  uint32_t mixerGetNumDevs() override;
  MMRESULT mixerGetDevCapsA(uint32_t MixerID, MIXERCAPSA* Caps, uint32_t CapsSize) override;
  MMRESULT mixerOpen(HMIXER* Handle, uint32_t MixerID, TMixerProc Callback, uintptr_t Instance,
                     uint32_t Flags) override;
  MMRESULT mixerGetLineInfoA(HMIXER Handle, MIXERLINEA* Line, uint32_t Flags) override;
  MMRESULT mixerGetLineControlsA(HMIXER Handle, MIXERLINECONTROLSA* Controls, uint32_t Flags) override;
  MMRESULT mixerGetControlDetailsA(HMIXER Handle, MIXERCONTROLDETAILS* Details, uint32_t Flags) override;
  MMRESULT mixerSetControlDetails(HMIXER Handle, const MIXERCONTROLDETAILS* Details, uint32_t Flags) override;
  MMRESULT mixerClose(HMIXER Handle) override;

  // A sink or source of the graph with its device number.
  struct TNodeDevice {
    uint32_t ID = 0;
    std::string Name;         // node.name (what the settings file keeps)
    std::string Description;  // node.description
    bool Sink = false;        // a sink (plays; its monitor records); else a source
    bool Listed = false;      // in the graph now
  };
  // Every node ever seen, by device number (listed or not).
  std::vector<TNodeDevice> NodeDevices() const;
  // The device number of a node name; false for a name never seen.
  bool FindNode(const std::string& Name, uint32_t& DeviceID) const;
  // The node behind a number (WAVE_MAPPER: the default sink for output, the
  // default source for input); false when there is none.
  bool DescribeNode(uint32_t DeviceID, bool Input, TNodeDevice& Device) const;
  // Counts every change of the device list (a node appearing or leaving, a
  // new default), so a reader can tell when to read it again. Any thread.
  uint64_t DevicesGeneration() const { return FGeneration.load(); }

  // ---- internal, for the wave devices ----
  pw_thread_loop* ThreadLoop() const { return FLoop; }
  pw_core* Core() const { return FCore; }
  pw_data_loop* DataLoop() const { return FDataLoop; }
  // The graph's clock rate (48000 until the server says otherwise).
  uint32_t GraphRate() const { return FGraphRate.load(); }
  // The program's period for the next streams (SetPeriodHint), 0: none.
  int32_t PeriodHint() const { return FPeriodHint.load(); }
  // Streams opened now run in one cycle (SetInCycleHint).
  bool InCycleHint() const { return FInCycleHint.load(); }
  // The output the inputs' cycles trigger, nullptr for none. Set and cleared
  // on the data thread only (the output's open and close), read there.
  TPipeWireWave* InCycleOutput() const { return FInCycleOutput; }
  void SetInCycleOutput(TPipeWireWave* Output) { FInCycleOutput = Output; }
  // A stream was linked to a node or left it (thread loop).
  void LinksChanged();

  struct TNode;
  struct TMixer;

private:
  struct TGlobals;
  friend struct TGlobals;

  // Thread loop: the registry's and the nodes' events.
  void GlobalAdded(uint32_t Id, const char* Type, const spa_dict* Props);
  void GlobalRemoved(uint32_t Id);
  void NodeProps(TNode& Node, const spa_pod* Param);
  void DefaultChanged(const char* Key, const char* Value);
  // Runs a round trip to the server (thread loop's lock held).
  void Sync();

  // The node a mixer destination drives now: Sink true for destination 0.
  // FLock held.
  TNode* MixerNode(bool Sink);
  void NotifyMixers(uint32_t ControlID);
  std::shared_ptr<TMixer> FindMixer(uintptr_t Handle);
  // Sets a node's volumes and mute through its Props (FLock not held).
  MMRESULT SetNodeProps(uint32_t NodeId, const std::vector<float>* Volumes, const bool* Mute);

  MMRESULT OpenWave(bool Capture, uintptr_t* Handle, uint32_t DeviceID, const WAVEFORMATEX& Format, bool Query,
                    TWaveInProc Callback, uintptr_t Instance) override;
  MMRESULT Caps(bool Capture, uint32_t DeviceID, char* Name, uint32_t& Formats, uint16_t& Channels);

  pw_thread_loop* FLoop = nullptr;
  pw_context* FContext = nullptr;
  pw_core* FCore = nullptr;
  pw_registry* FRegistry = nullptr;
  pw_data_loop* FDataLoop = nullptr;
  std::unique_ptr<TGlobals> FGlobals;  // the thread loop's listeners and proxies

  mutable std::mutex FLock;  // the tables below; never taken on the data thread
  std::map<uintptr_t, std::shared_ptr<TMixer>> FMixers;
  std::vector<TNodeDevice> FKnown;    // by device number, append-only
  std::map<uint32_t, TNode*> FNodes;  // listed sinks and sources by global id (owned by FGlobals)
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> FLinks;  // link id -> (output node, input node)
  std::string FDefaultSink, FDefaultSource;                  // node names
  std::string FServerVersion;
  std::atomic<uint64_t> FGeneration{0};
  std::atomic<uint32_t> FGraphRate{48000};
  std::atomic<int32_t> FPeriodHint{0};
  std::atomic<bool> FInCycleHint{false};
  TPipeWireWave* FInCycleOutput = nullptr;                   // data thread only
  std::atomic<uintptr_t> FLatestInput{0}, FLatestOutput{0};  // the mixer's streams
};

}  // namespace quellmarin
