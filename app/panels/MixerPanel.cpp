#include "app/panels/MixerPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "app/widgets/Controls.h"
#include "audio/Audio.h"
#include "platform/Exception.h"

namespace quellmarin {

namespace {

// Per row, in TMixerRow order: the names that find its line, its name for the
// status bar, its caption, and the start of its controls' object names.
const struct {
  const char* Dest;
  const char* Source;
  const char* Name;
  const char* Caption;
  const char* Object;
} Rows[TMixerPanel::MixerRows] = {
    {"Volume", "Volume", "Master", "Master", "master"},    {"Volume", "Wave", "Wave", "Wave", "wave"},
    {"Volume", "Microphone", "Mic out", "Mic", "micOut"},  {"Volume", "Line", "Line out", "Line", "lineOut"},
    {"Recording", "Microphone", "Mic in", "Mic", "micIn"}, {"Recording", "Line", "Line in", "Line", "lineIn"},
};
// Start-up loads the rows, and a mixer change looks for its rows, in this order.
const TMixerPanel::TMixerRow LoadOrder[TMixerPanel::MixerRows] = {TMixerPanel::rowMaster, TMixerPanel::rowWave,
                                                                  TMixerPanel::rowInLine, TMixerPanel::rowInMic,
                                                                  TMixerPanel::rowOutMic, TMixerPanel::rowOutLine};

std::string MissingLineText(TMixerPanel::TMixerRow Row) {
  return std::string("The mixer has no line \"") + Rows[Row].Source + "\" under \"" + Rows[Row].Dest + "\"";
}

}  // namespace

TMixerPanel::TMixerPanel(TAudio& Audio, TStatusNote Note, QWidget* Parent)
    : QWidget(Parent), FAudio(Audio), FNote(std::move(Note)) {
  auto* Layout = new QVBoxLayout(this);
  Layout->setContentsMargins(0, 0, 0, 0);
  OutputGroup = new QGroupBox(" Audio out ", this);
  InputGroup = new QGroupBox(" Audio in ", this);
  auto* OutGrid = new QGridLayout(OutputGroup);
  auto* InGrid = new QGridLayout(InputGroup);
  // Disabled until start-up finds their lines.
  for (int r = 0; r < MixerRows; ++r) {
    const bool Input = r >= rowInMic;
    QGroupBox* Group = Input ? InputGroup : OutputGroup;
    QGridLayout* Grid = Input ? InGrid : OutGrid;
    const int Line = Input ? r - rowInMic : r;
    FBoxes[r] = new QCheckBox(Rows[r].Caption, Group);
    FSliders[r] = MakeSlider(0, 100, 10, Group);
    FBoxes[r]->setObjectName(QString(Rows[r].Object) + "Box");
    FSliders[r]->setObjectName(QString(Rows[r].Object) + "Slider");
    FBoxes[r]->setAccessibleName(QString(Rows[r].Name) + " on");
    FSliders[r]->setAccessibleName(QString(Rows[r].Name) + " volume");
    FBoxes[r]->setEnabled(false);
    FSliders[r]->setEnabled(false);
    Grid->addWidget(FBoxes[r], Line, 0);
    Grid->addWidget(FSliders[r], Line, 1);
    const auto Row = static_cast<TMixerRow>(r);
    connect(FBoxes[r], &QCheckBox::toggled, this, [this, Row] { Safely(this, [this, Row] { RowChanged(Row); }); });
    connect(FSliders[r], &QSlider::valueChanged, this, [this, Row] { Safely(this, [this, Row] { RowChanged(Row); }); });
  }
  AutoSetButton = new QPushButton("Auto set audio", this);
  AutoSetButton->setObjectName("autoSetAudioButton");
  AutoSetButton->setEnabled(false);

  VolumeGroup = new QGroupBox("Volume settings", this);
  auto* Hidden = new QVBoxLayout(VolumeGroup);
  DestinationList = new QComboBox(VolumeGroup);
  SourceList = new QComboBox(VolumeGroup);
  DestinationList->setAccessibleName("Mixer destination");
  SourceList->setAccessibleName("Mixer line");
  Hidden->addWidget(DestinationList);
  Hidden->addWidget(SourceList);
  VolumeGroup->hide();

  Layout->addWidget(OutputGroup);
  Layout->addWidget(InputGroup);
  Layout->addWidget(AutoSetButton);

  connect(AutoSetButton, &QPushButton::clicked, this, [this] { Safely(this, [this] { AutoSet(); }); });
  connect(DestinationList, &QComboBox::activated, this, [this] { Safely(this, [this] { DestinationChosen(); }); });
}

TMixerSettings* TMixerPanel::Mixer() const { return FAudio.Mixer(); }

void TMixerPanel::ShowMixerError() { FNote(QString::fromStdString(FAudio.ErrorMessage())); }

bool TMixerPanel::FindLine(const std::string& DestName, const std::string& SourceName, int32_t& Dest, int32_t& Source) {
  Dest = -1;
  Source = -1;
  TMixerSettings* M = Mixer();
  if (!M) return false;
  int d = -1, s = -1;
  M->FindLine(DestName, SourceName, d, s);
  Dest = d;
  Source = s;
  return Dest >= 0 && Dest <= 0xFFFF && Source >= 0 && Source <= 0xFFFF;
}

void TMixerPanel::WriteLine(uint16_t Dest, uint16_t Source, bool Mute, int32_t Position) {
  const auto v = static_cast<uint16_t>(std::clamp(RoundEven(Position * 655.35), 0, 0xFFFF));
  if (!Mixer() || !Mixer()->SetVolumeMute(Dest, Source, v, v, Mute)) ShowMixerError();
}

bool TMixerPanel::WriteRow(TMixerRow Row) {
  int32_t Dest, Source;
  if (!RowLine(Row, Dest, Source)) return false;
  const int32_t Position = Slider(Row)->value();
  const auto v = static_cast<uint16_t>(std::clamp(RoundEven(Position * 655.35), 0, 0xFFFF));
  return Mixer() && Mixer()->SetVolumeMute(static_cast<uint16_t>(Dest), static_cast<uint16_t>(Source), v, v,
                                           !Box(Row)->isChecked());
}

bool TMixerPanel::Reconnect() {
  TMixerSettings* M = Mixer();
  if (!M) return false;
  FLoadedDevice = FAudio.MixerDeviceID();
  M->OpenMixer(FLoadedDevice);
  LoadLists();
  LoadLines();
  return M->Opened();
}

bool TMixerPanel::KeepConnected() {
  TMixerSettings* M = Mixer();
  if (!M) return false;
  const bool Changed = FLoadedDevice != FAudio.MixerDeviceID();
  // A mixer that never opened (a machine without one) is not asked for
  // again and again; one that did is, until it answers.
  if (!Changed && (M->Opened() ? M->Responds() : !FHadMixer)) return false;
  Reconnect();
  return true;
}

bool TMixerPanel::RowLine(TMixerRow Row, int32_t& Dest, int32_t& Source) {
  if (!FRowOnCapture[Row]) return FindLine(Rows[Row].Dest, Rows[Row].Source, Dest, Source);
  // The recording destination's own line: source 0.
  FindLine(Rows[Row].Dest, "", Dest, Source);
  Source = 0;
  return Dest >= 0 && Dest <= 0xFFFF;
}

void TMixerPanel::RowChanged(TMixerRow Row) {
  int32_t Dest, Source;
  if (!RowLine(Row, Dest, Source)) {
    // A line the mixer does not have was named in the status bar at start-up
    // and its row disabled; setting the row from code sends nothing.
    if (FRowMissing[Row]) return;
    throw Exception(MissingLineText(Row));
  }
  if (WriteRow(Row)) return;
  // The mixer may have gone away and come back (a sound server's restart):
  // open it again and write once more what the row now says.
  const std::string Error = FAudio.ErrorMessage();
  const bool On = Box(Row)->isChecked();
  const int Position = Slider(Row)->value();
  Reconnect();
  {
    const QSignalBlocker SliderBlock(Slider(Row)), BoxBlock(Box(Row));
    Box(Row)->setChecked(On);
    Slider(Row)->setValue(Position);
  }
  FAudio.SetErrorMessage(Error);
  if (!FRowMissing[Row] && WriteRow(Row)) return;
  ShowMixerError();
}

void TMixerPanel::LineChanged(uint16_t Destination, uint16_t Source) {
  TMixerSettings* M = Mixer();
  if (!M) return;
  uint16_t Left = 0, Right = 0;
  bool Mute = false;
  uint8_t Flags = 0xFF;  // no line has all flags set: stays so when nothing is delivered
  M->GetVolumeMute(Destination, Source, Left, Right, Mute, Flags);
  if (Flags == 0xFF) return;
  // The read stops at a control the line lacks: a line without a volume
  // control delivers neither volume nor mute, one without a mute control no
  // mute (it then counts as on).
  bool HasVolume = false, HasMute = false;
  for (const TMixDetails& Node : M->Lines())
    if (Node.Destination == Destination && Node.Source == Source) {
      HasVolume = Node.VolumeID != NoControl;
      HasMute = Node.MuteID != NoControl;
      break;
    }
  for (TMixerRow Row : LoadOrder) {
    int32_t D, S;
    if (!RowLine(Row, D, S) || D != Destination || S != Source) continue;
    // The controls show what the mixer holds; writing it back would only
    // round another program's setting to the slider's steps, and between the
    // slider and the box it would put the old mute back for a moment.
    const QSignalBlocker SliderBlock(Slider(Row)), BoxBlock(Box(Row));
    if (HasVolume) Slider(Row)->setValue(RoundEven(Left / 655.35));
    Slider(Row)->setEnabled(HasVolume);
    Box(Row)->setEnabled((Flags & mfNoMute) == 0);
    if (HasVolume || !HasMute) Box(Row)->setChecked(!Mute);
  }
}

void TMixerPanel::AutoSet() {
  const struct {
    TMixerRow Row;
    bool On;
    int Position;
  } Settings[] = {{rowInMic, true, 70}, {rowInLine, true, 70},  {rowMaster, true, 70},
                  {rowWave, true, 70},  {rowOutMic, false, 40}, {rowOutLine, false, 40}};
  for (const auto& S : Settings) {
    if (FRowMissing[S.Row]) continue;
    Box(S.Row)->setChecked(S.On);
    Slider(S.Row)->setValue(S.Position);
    RowChanged(S.Row);
  }
}

void TMixerPanel::DestinationChosen() {
  SourceList->clear();
  TMixerSettings* M = Mixer();
  if (!M || DestinationList->currentIndex() < 0) return;
  const TStrings Names = M->SourceNames(static_cast<uint16_t>(DestinationList->currentIndex()));
  for (const std::string& Name : Names) SourceList->addItem(QString::fromStdString(Name));
  SourceList->setCurrentIndex(Names.empty() ? -1 : 0);
}

void TMixerPanel::LoadLists() {
  DestinationList->clear();
  if (TMixerSettings* M = Mixer()) {
    const TStrings Names = M->DestinationNames();
    for (const std::string& Name : Names) DestinationList->addItem(QString::fromStdString(Name));
    DestinationList->setCurrentIndex(Names.empty() ? -1 : 0);
  }
  DestinationChosen();
}

void TMixerPanel::LoadLines() {
  FLoadedDevice = FAudio.MixerDeviceID();
  QStringList Missing, OnCapture;
  bool Any = false;
  // A mixer whose recording destination has no line of its own but the
  // capture level (a sound server's "Capture"): the input rows set that.
  std::string CaptureLine;
  {
    int32_t Dest = -1, Source = -1;
    FindLine(Rows[rowInMic].Dest, "", Dest, Source);
    if (Dest >= 0 && Dest <= 0xFFFF && Mixer()) {
      const TStrings Lines = Mixer()->SourceNames(static_cast<uint16_t>(Dest));
      if (Lines.size() == 1 && !Lines[0].empty()) CaptureLine = Lines[0];
    }
  }
  for (TMixerRow Row : LoadOrder) {
    int32_t Dest = -1, Source = -1;
    FRowOnCapture[Row] = false;
    FRowMissing[Row] = !FindLine(Rows[Row].Dest, Rows[Row].Source, Dest, Source);
    if (FRowMissing[Row] && !CaptureLine.empty() && (Row == rowInMic || Row == rowInLine)) {
      FRowOnCapture[Row] = true;
      FRowMissing[Row] = !RowLine(Row, Dest, Source);
      if (!FRowMissing[Row]) OnCapture << Rows[Row].Name;
    }
    QString Tip;
    if (FRowMissing[Row])
      Tip = QString::fromStdString(MissingLineText(Row)) + ": nothing to set";
    else if (FRowOnCapture[Row])
      Tip = QString("The mixer has no \"%1\" input: this row sets the capture level \"%2\"")
                .arg(Rows[Row].Source, QString::fromStdString(CaptureLine));
    Box(Row)->setToolTip(Tip);
    Slider(Row)->setToolTip(Tip);
    if (FRowMissing[Row]) {
      Box(Row)->setEnabled(false);
      Slider(Row)->setEnabled(false);
      Missing << Rows[Row].Name;
      continue;
    }
    Any = true;
    LineChanged(static_cast<uint16_t>(Dest), static_cast<uint16_t>(Source));
  }
  AutoSetButton->setEnabled(Any);
  // Said once, here: a sound server's mixer has fewer lines than a sound card's.
  // A reconnection says only what changed.
  QStringList Notes;
  const bool Open = Mixer() && Mixer()->Opened();
  if (Open && FHadMixer && !FLastNotes.isEmpty() && FLastNotes.startsWith("No mixer"))
    Notes << "The mixer answers again";
  if (!Open)
    Notes << "No mixer: the volume controls are disabled";
  else if (!Missing.isEmpty())
    Notes << "Mixer lines not found: " + Missing.join(", ");
  if (!OnCapture.isEmpty())
    Notes
        << QString("%1 set the capture level \"%2\"").arg(OnCapture.join(" and "), QString::fromStdString(CaptureLine));
  FHadMixer = FHadMixer || Open;
  const QString Said = Notes.join("; ");
  if (!Said.isEmpty() && Said != FLastNotes) FNote(Said);
  FLastNotes = Said;
}

bool TMixerPanel::ReadInputLevel(int32_t& Level) {
  Level = 0;
  TMixerSettings* M = Mixer();
  int32_t Left = 0, Right = 0;
  // The recording destination's own line.
  if (!M || !M->GetPeakLevel(1, 0, Left, Right)) return false;
  Level = Left;
  return true;
}

}  // namespace quellmarin
