#pragma once
// The "Filter" page: whether the live path filters, the filter type, its
// cut-off or centre, its pass or stop band, its transition width and its
// stop-band attenuation; the bands and figures of the design in use; and the
// presets. The panel only keeps the choice and says when a new design is due;
// the window's refresh designs it (at most once a refresh, however fast a
// slider moves), hands it to the live path and gives the panel its figures.
//
// "Center frequency" is the cut-off of a low or high pass (where its pass band
// ends or starts) and the centre of a band pass or band stop; the page says
// which in the bands read-out under the controls (see engine/FilterChoice.h).
//
// Threads: UI thread only.

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "analysis/SignalAnalysis.h"
#include "app/panels/FilterPresets.h"
#include "engine/FilterChoice.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace quellmarin {

class TResponseMeter;
class TSpectrum;

class TFilterPanel : public QWidget {
  Q_OBJECT

public:
  explicit TFilterPanel(QWidget* Parent = nullptr);

  // "Filter enabled" was switched (by the user or by restored settings).
  std::function<void(bool Enabled)> OnEnabledChanged;

  // The choice as the next design uses it.
  bool DesignPending() const { return FDesignPending; }
  TFilterType SelectedType() const { return FSelectedType; }
  // The centre frequency latched for the pending design: the slider's
  // position when the change began.
  int32_t DesignCentre() const { return FDesignCentre; }
  int32_t Width() const;
  int32_t Band() const;
  int32_t Attenuation() const;
  bool Enabled() const;
  // Type, latched centre, band, width and attenuation.
  TFilterChoice Choice() const;
  // What the controls show now (the centre slider's own position).
  TFilterChoice ShownChoice() const;

  // The refresh designed the pending change. The centre slider may have moved
  // on meanwhile: its latest position is latched for the next refresh, so
  // that the filter ends where the label says.
  void DesignTaken();
  // After the settings are restored: the labels show their values, the
  // restored centre is latched and a design is pending.
  void ShowRestored();
  // Start-up: nothing pending, low pass, centre 0 (until the settings are read).
  void Clear();

  // The design in use: its bands and figures beside the controls.
  void ShowDesign(const TDesignFigures& Figures);
  // The one delay at which the live path gives the sound, whatever the
  // design and with the filter off.
  void ShowOutputDelay(int32_t Samples, int32_t SampleRate);
  // What the runs measure of the design in use (the Spectrum page's measured
  // response), against the attenuation (dB) and ripple (a fraction of 1)
  // chosen, as the Spectrum page's figures are.
  void ShowMeasured(const TResponseMeter& Meter, const TSpectrum& Response, double StopBandAttDb, double Ripple);

  // ---- Presets ----
  TFilterPresets Presets;
  // Fills the list from Presets (after they are read).
  void ShowPresets();
  // Sets the controls to preset Index and marks a design pending.
  void ApplyPreset(int32_t Index);
  // "Save as...", "Rename..." and "Delete": ask for a name where needed
  // (AskName, replaceable by tests); false when nothing changed.
  bool SavePreset();
  bool RenamePreset();
  bool DeletePreset();

  // Handlers.
  void TypeChosen();
  void CentreMoved();
  void WidthMoved();
  void BandMoved();
  void AttenuationMoved();
  void EnabledToggled();

  QCheckBox* EnabledBox = nullptr;  // "Filter enabled"
  QComboBox* TypeList = nullptr;    // "Filter type": low pass, band pass, high pass, band stop
  QSlider* CentreSlider = nullptr;  // "Center frequency", 20 to 5000 Hz
  QLabel* CentreLabel = nullptr;
  // The frequency sliders' values, to be typed; each follows its slider and
  // moves it.
  QSpinBox* CentreBox = nullptr;
  QSpinBox* BandBox = nullptr;
  QSpinBox* WidthBox = nullptr;
  QSlider* BandSlider = nullptr;  // "Pass bandwidth" / "Stop bandwidth", 10 to 3000 Hz
  QLabel* BandCaption = nullptr;
  QLabel* BandLabel = nullptr;
  QSlider* WidthSlider = nullptr;  // "Frequency width" (the transition width), 100 to 3000 Hz
  QLabel* WidthLabel = nullptr;
  QSlider* AttenuationSlider = nullptr;  // "Stop-band attenuation", 40 to 100 dB
  QLabel* AttenuationLabel = nullptr;
  QLabel* BandsLabel = nullptr;               // what passes and what stops, as designed
  QLabel* FiguresLabel = nullptr;             // taps, beta, delay, designed and achieved figures
  QLabel* MeasuredLabel = nullptr;            // what the run measures
  QLabel* DelayLabel = nullptr;               // the live sound's one delay
  QComboBox* PresetList = nullptr;            // "Presets"
  QPushButton* SavePresetButton = nullptr;    // "Save as..."
  QPushButton* RenamePresetButton = nullptr;  // "Rename..."
  QPushButton* DeletePresetButton = nullptr;  // "Delete"

private:
  // The band slider's caption for the type chosen.
  void ShowBandCaption();
  // A read-out's text, with its caption and value in its accessible name.
  static void SetReadOut(QLabel* Label, const QString& Caption, const QString& Text);

  bool FDesignPending = false;
  // What the measured read-out was made from: the refresh asks at every
  // block, and the figures are worked out again only when one changed (a
  // new design starts afresh).
  struct TMeasuredShown {
    int64_t Blocks = -1;
    bool Enabled = false;
    double StopBandAttDb = 0;
    double Ripple = 0;
  } FMeasuredShown;
  TFilterType FSelectedType = ftLowPass;
  int32_t FDesignCentre = 0;
};

}  // namespace quellmarin
