// The sound-system contract on PipeWire, against the test's own headless
// server: device 0 is its null sink (played into, and recorded from through
// its monitor).

#include "pipewire/PipeWireTestServer.h"
#include "soundsystem/pipewire/PipeWireSoundSystem.h"
#include "tests/soundsystem/ContractSuite.h"

namespace quellmarin::testing {
namespace {

class TPipeWireTarget : public TContractTarget {
public:
  TPipeWireTarget() {
    std::string why;
    if (SharedPipeWireServer(&why) == nullptr) ADD_FAILURE() << "no PipeWire server: " << why;
    FSystem = std::make_unique<TPipeWireSoundSystem>();
  }
  TSoundSystem& System() override { return *FSystem; }
  // The graph runs in real time.
  void Advance() override {}

private:
  std::unique_ptr<TPipeWireSoundSystem> FSystem;
};

INSTANTIATE_TEST_SUITE_P(PipeWire, SoundSystemContract,
                         ::testing::Values(TContractParam{"NullSink",
                                                          [] { return std::make_unique<TPipeWireTarget>(); }}),
                         ContractParamName);

}  // namespace
}  // namespace quellmarin::testing
