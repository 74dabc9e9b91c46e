/*
 * Builds the shared pieces of the window: an error prompt and a save-name prompt that fall back to
 * Qt's message box and file dialog unless a hook is set, small slider and list builders, the Scale
 * group box, and the black-and-lime chart styling. The axis helpers take their step from
 * RoundTickStep, switch the axis to dynamic ticks and anchor them at 0. SetRoundRange orders the
 * range and interval changes between the old and new step, and KeepRoundTicks makes every later
 * range change recompute the interval.
 */
#include "app/WindowKit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QSlider>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>

#include "app/AxisTicks.h"

namespace quellmarin {

// Empty by default, so ShowErrorBox opens the real modal box; once set, the hook takes every
// message in its place and no box appears.
std::function<void(const QString& Text)> ErrorBoxHook;

void ShowErrorBox(QWidget* Parent, const QString& Text) {
  if (ErrorBoxHook)
    ErrorBoxHook(Text);
  else
    QMessageBox::critical(Parent, "Quellmarin", Text);
}

std::function<QString(const QString& Caption, const QString& Filter)> SaveNameHook;

QString AskSaveName(QWidget* Parent, const QString& Caption, const QString& Filter) {
  // A set hook answers without any dialog, and its answer is returned as it is, with no extension
  // added.
  if (SaveNameHook) return SaveNameHook(Caption, Filter);
  return QFileDialog::getSaveFileName(Parent, Caption, QString(), Filter);
}

void SetItemIndex(QComboBox* Combo, int32_t Index) {
  // An out-of-range index, e.g. 5 in a three-entry list or any negative one, is turned into -1
  // here, which clears the selection.
  Combo->setCurrentIndex(Index >= 0 && Index < Combo->count() ? Index : -1);
}

QSlider* MakeSlider(int Min, int Max, int Position, QWidget* Parent) {
  auto* Slider = new QSlider(Qt::Horizontal, Parent);
  Slider->setRange(Min, Max);
  // The value is set after the range so that Position is clamped into [Min, Max] rather than into
  // the slider's initial range.
  Slider->setValue(Position);
  return Slider;
}

QComboBox* MakeList(const QStringList& Items, QWidget* Parent) {
  auto* Combo = new QComboBox(Parent);
  Combo->addItems(Items);
  return Combo;
}

TScaleBox MakeScaleBox(QWidget* Parent, const QString& Name, const QString& Prefix, int ManualTop) {
  TScaleBox Box;
  Box.Group = new QGroupBox("Scale", Parent);
  Box.Layout = new QVBoxLayout(Box.Group);
  // The entries' order must match TMode (0 peak hold, 1 automatic, 2 manual), because Chosen
  // compares the list's index with those values.
  Box.List = MakeList({"Peak hold scale", "Auto scale", "Manual scale"}, Box.Group);
  Box.List->setObjectName(Prefix + "ScaleList");
  Box.List->setAccessibleName(Name + " scale");
  Box.Refresh = new QPushButton("Refresh", Box.Group);
  Box.Refresh->setObjectName(Prefix + "ScaleRefreshButton");
  Box.Refresh->setAccessibleName("Refresh " + Name.toLower() + " scale");
  // Refresh and the slider start disabled; the first call to Chosen enables the one the selected
  // mode needs.
  Box.Refresh->setEnabled(false);
  auto* ListRow = new QHBoxLayout;
  ListRow->addWidget(Box.List, 1);
  ListRow->addWidget(Box.Refresh);
  Box.Layout->addLayout(ListRow);
  auto* ManualRow = new QHBoxLayout;
  auto* ManualCaption = new QLabel("Manual scale :", Box.Group);
  Box.ManualLabel = new QLabel(Box.Group);
  ManualRow->addWidget(ManualCaption);
  ManualRow->addWidget(Box.ManualLabel);
  ManualRow->addStretch(1);
  Box.Layout->addLayout(ManualRow);
  // The manual maximum runs from 2 to ManualTop and starts at its lowest position, 2.
  Box.ManualMax = MakeSlider(2, ManualTop, 2, Box.Group);
  Box.ManualMax->setObjectName(Prefix + "ManualMaxSlider");
  Box.ManualMax->setAccessibleName(Name + " manual scale");
  ManualCaption->setBuddy(Box.ManualMax);
  Box.ManualMax->setEnabled(false);
  Box.Layout->addWidget(Box.ManualMax);
  return Box;
}

int TScaleBox::Chosen() const {
  // Though const, this changes the enabled state of the widgets the box points to; with no
  // selection (-1) both controls end up disabled.
  const int Mode = List->currentIndex();
  ManualMax->setEnabled(Mode == smManual);
  Refresh->setEnabled(Mode == smPeakHold);
  return Mode;
}

QPen SeriesPen(const QColor& Colour) {
  QPen Pen(Colour, 1);
  Pen.setCosmetic(true);
  return Pen;
}

QChart* MakeChart(const QString& Title) {
  auto* Chart = new QChart;
  Chart->setTitle(Title);
  Chart->setTitleBrush(Lime);
  Chart->setBackgroundBrush(Qt::black);
  Chart->setPlotAreaBackgroundVisible(false);
  Chart->legend()->hide();
  Chart->setAnimationOptions(QChart::NoAnimation);
  Chart->setMargins(QMargins(4, 4, 4, 4));
  return Chart;
}

void StyleAxis(QValueAxis* Axis, const QString& Title) {
  Axis->setTitleText(Title);
  Axis->setTitleBrush(Lime);
  Axis->setLabelsColor(Lime);
  Axis->setLinePenColor(Green);
  Axis->setGridLineColor(QColor(0, 64, 0));
  Axis->setLabelFormat("%g");
}

void UseRoundTicks(QValueAxis* Axis, int MaxTicks) {
  // A span that is zero, negative or not finite gives 0, and the axis's tick settings are then
  // left untouched.
  const double Step = RoundTickStep(Axis->max() - Axis->min(), MaxTicks);
  if (Step <= 0) return;
  Axis->setTickType(QValueAxis::TicksDynamic);
  // Anchoring at 0 puts ticks on multiples of the step, e.g. 0, 2000, 4000, rather than starting
  // from the range's minimum.
  Axis->setTickAnchor(0);
  Axis->setTickInterval(Step);
}

void SetRoundRange(QValueAxis* Axis, double Min, double Max, int MaxTicks) {
  // An unchanged range returns at once, so repeated calls with the same limits set nothing.
  if (Axis->min() == Min && Axis->max() == Max) return;
  const double Step = RoundTickStep(Max - Min, MaxTicks);
  // Without a usable step (say Min equals Max), the range is still set but the tick interval stays
  // as it was.
  if (Step <= 0) {
    Axis->setRange(Min, Max);
    return;
  }
  Axis->setTickType(QValueAxis::TicksDynamic);
  Axis->setTickAnchor(0);
  if (Step >= Axis->tickInterval()) {
    Axis->setTickInterval(Step);
    Axis->setRange(Min, Max);
  } else {
    // Shrinking from 0–12000 (interval 2000) to 0–1 with MaxTicks 5: Step is 0.2, smaller than
    // 2000, so the range changes first while 2000 still applies, and only then does the interval
    // drop.
    Axis->setRange(Min, Max);
    Axis->setTickInterval(Step);
  }
}

void KeepRoundTicks(QValueAxis* Axis, int MaxTicks) {
  UseRoundTicks(Axis, MaxTicks);
  // The axis is the connection's context, so the connection ends when the axis is destroyed; each
  // call adds another connection.
  QObject::connect(Axis, &QValueAxis::rangeChanged, Axis, [Axis, MaxTicks](qreal Min, qreal Max) {
    const double Step = RoundTickStep(Max - Min, MaxTicks);
    // The interval is set only when it differs, and setting it does not touch the range.
    if (Step > 0 && Step != Axis->tickInterval()) Axis->setTickInterval(Step);
  });
}

}  // namespace quellmarin
