#pragma once
// The spectrogram: the spectrum of the input (or of the output, when chosen)
// over the last seconds, one line per block, newest at the top, as colours in
// dBFS with their scale beside. Its frequency axis is the spectrum chart's
// (linear or logarithmic, to its top); the filter's band edges are marked.
//
// A block adds one line to a ring image: the line's spectrum is taken here
// (2048 points holding the block's 2000 samples, Hanning window: the
// amplitude spectrum analysis's steps, with the window's weights kept and
// only the amplitudes of the bins the columns show), mapped onto the image's
// columns and coloured; earlier lines are never computed again. The columns'
// bins and the colour map are worked out once for the axis and the dB range,
// not per line. A change of the frequency axis starts the image afresh.
//
// Threads: UI thread only.

#include <QImage>
#include <QList>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace quellmarin {

struct TLiveSnapshot;

class TSpectrogramView : public QWidget {
public:
  explicit TSpectrogramView(QWidget* Parent = nullptr);
  ~TSpectrogramView() override;

  // Columns of the image across the frequency axis; lines per second.
  static constexpr int Columns = 512;
  static constexpr int LinesPerSecond = 10;
  static constexpr int MaxSeconds = 60;

  // Adds the block's line: of its output when Output, else of its input.
  void AddBlock(const TLiveSnapshot& Snapshot);
  // The frequency axis (the image starts afresh when it changes).
  void SetAxis(double Low, double Top, bool Logarithmic);
  // The colours span Range dB below 0 dBFS.
  void SetDbRange(int32_t Range);
  // The seconds shown (1 .. MaxSeconds).
  void SetSeconds(int32_t Seconds);
  // Which signal is shown.
  void SetOutput(bool Output);
  bool Output() const { return FOutput; }
  // The filter's band edges in Hz, marked on the image.
  void SetBandEdges(const QList<double>& Hz);
  const QList<double>& BandEdges() const { return FEdges; }
  void Clear();

  // Lines added since the last start afresh; the newest line in dBFS per
  // column; the frequency of a column; the colour of a level.
  int64_t Lines() const { return FLines; }
  const std::vector<float>& LastLine() const { return FLastLine; }
  double ColumnHz(int Column) const;
  QRgb ColourOf(double Db) const;
  // The newest line as drawn in the image.
  QRgb PixelOfLastLine(int Column) const;

  // Smaller than the charts beside it: it takes the space they leave.
  QSize sizeHint() const override { return QSize(400, 150); }

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QRect PlotRect() const;
  QRect ImageRect() const;
  // The bin each column shows, for the axis and the transform as they are.
  void MapColumns();
  // The colour map over the dB range, in ColourSteps steps.
  void MakeColours();
  static constexpr int ColourSteps = 1024;
  std::vector<double> FWindow;  // the Hanning window's weights
  std::vector<float> FRecord;   // the transform's buffer, indexed from 1
  QImage FImage;                // Columns x (MaxSeconds x LinesPerSecond), a ring of lines
  int FNext = 0;                // the ring's newest line (the ring runs upwards)
  int64_t FLines = 0;
  std::vector<float> FLastLine;
  double FLow = 0, FTop = 5000;
  bool FLog = false;
  int32_t FRange = 120;
  int32_t FSeconds = 10;
  bool FOutput = false;
  QList<double> FEdges;
  std::vector<int32_t> FColumnBins;  // the bin of each column (recomputed on a new axis)
  std::vector<QRgb> FColours;        // ColourSteps + 1 colours, from -FRange to 0 dBFS
};

}  // namespace quellmarin
