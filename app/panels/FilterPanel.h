#pragma once
// The "Filter" page: whether the live path filters, the filter type, the
// centre frequency and the band width. The panel only keeps the choice and
// says when a new design is due; the window's refresh designs it (at most
// once a refresh, however fast a slider moves) and hands it to the live path.
//
// Threads: UI thread only.

#include <QWidget>
#include <cstdint>
#include <functional>

#include "analysis/SignalAnalysis.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace quellmarin {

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
  bool Enabled() const;

  // The refresh designed the pending change. The centre slider may have moved
  // on meanwhile: its latest position is latched for the next refresh, so
  // that the filter ends where the label says.
  void DesignTaken();
  // After the settings are restored: both labels show their values, the
  // restored centre is latched and a design is pending.
  void ShowRestored();
  // Start-up: nothing pending, low pass, centre 0 (until the settings are read).
  void Clear();

  // Handlers.
  void TypeChosen();
  void CentreMoved();
  void WidthMoved();
  void EnabledToggled();

  QCheckBox* EnabledBox = nullptr;  // "Filter enabled"
  QComboBox* TypeList = nullptr;    // "Filter type"
  QSlider* CentreSlider = nullptr;  // "Center frequency", 100 to 5000 Hz
  QLabel* CentreLabel = nullptr;
  QSlider* WidthSlider = nullptr;  // "Frequency width", 100 to 3000 Hz
  QLabel* WidthLabel = nullptr;

private:
  bool FDesignPending = false;
  TFilterType FSelectedType = ftLowPass;
  int32_t FDesignCentre = 0;
};

}  // namespace quellmarin
