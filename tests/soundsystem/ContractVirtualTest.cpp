// The sound-system contract on the virtual sound card, on both clocks.

#include "soundsystem/virtual/VirtualSoundCard.h"
#include "tests/soundsystem/ContractSuite.h"

namespace quellmarin::testing {
namespace {

// Adapts a TVirtualSoundCard, owned by value, as a contract target; the card itself is the system
// under test.
class TVirtualTarget : public TContractTarget {
public:
  explicit TVirtualTarget(TVirtualSoundCard::TClock Clock) : FCard(Clock) {}
  TSoundSystem& System() override { return FCard; }
  // Each Advance asks the card to fill one held input buffer and finish one output buffer, as the
  // target contract describes for a manual clock.
  void Advance() override {
    FCard.FillInput(1);
    FCard.FinishOutput(1);
  }

private:
  TVirtualSoundCard FCard;
};

// Two runs of the whole suite: the manual clock, and the real-time clock, whose name containing
// "Live" marks it as a real-time run.
INSTANTIATE_TEST_SUITE_P(
    Virtual, SoundSystemContract,
    ::testing::Values(
        TContractParam{"Manual", [] { return std::make_unique<TVirtualTarget>(TVirtualSoundCard::ckManual); }},
        TContractParam{"RealTimeLive", [] { return std::make_unique<TVirtualTarget>(TVirtualSoundCard::ckRealTime); }}),
    ContractParamName);

}  // namespace
}  // namespace quellmarin::testing
