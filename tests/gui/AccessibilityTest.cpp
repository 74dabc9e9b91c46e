// The window through its accessibility interface, as a screen reader or a
// test driving it over AT-SPI sees it: every control has a name, and a
// control does the same whether it is clicked, pressed from the keyboard or
// toggled by an assistive tool.

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QtCharts/QChartView>

#include "GuiFixture.h"

namespace quellmarin::testing {
namespace {

QString AccessibleName(QWidget* W) {
  QAccessibleInterface* I = QAccessible::queryAccessibleInterface(W);
  return I ? I->text(QAccessible::Name) : QString();
}

TEST_F(GuiTest, EveryControlHasAnAccessibleName) {
  TMainWindow& F = Open();
  int Controls = 0;
  for (QWidget* W : F.findChildren<QWidget*>()) {
    const bool Control = qobject_cast<QAbstractButton*>(W) || qobject_cast<QAbstractSlider*>(W) ||
                         qobject_cast<QComboBox*>(W) || qobject_cast<QProgressBar*>(W) ||
                         qobject_cast<QPlainTextEdit*>(W) || qobject_cast<QChartView*>(W);
    // Qt's own parts (the tab bar's scroll buttons, a list's inner view) are
    // named by Qt; ours all have object names.
    if (!Control || W->objectName().isEmpty() || W->objectName().startsWith("qt_")) continue;
    ++Controls;
    EXPECT_FALSE(AccessibleName(W).trimmed().isEmpty()) << W->objectName().toStdString();
  }
  EXPECT_GT(Controls, 30);
  // Sliders are named after their captions.
  EXPECT_EQ(AccessibleName(F.Filter->CentreSlider), "Center frequency");
  EXPECT_EQ(AccessibleName(F.Mixer->Slider(TMixerPanel::rowMaster)), "Master volume");
  EXPECT_EQ(AccessibleName(F.SampleButton), "Sample");
}

TEST_F(GuiTest, SampleStartsAndStopsTheRunHoweverItIsToggled) {
  const struct {
    const char* Way;
    std::function<void(QPushButton*)> Toggle;
  } Ways[] = {
      {"click", [](QPushButton* B) { B->click(); }},
      {"keyboard",
       [](QPushButton* B) {
         QKeyEvent Press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
         QKeyEvent Release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
         QCoreApplication::sendEvent(B, &Press);
         QCoreApplication::sendEvent(B, &Release);
       }},
      {"assistive toggle",
       [](QPushButton* B) {
         QAccessibleInterface* I = QAccessible::queryAccessibleInterface(B);
         ASSERT_NE(I, nullptr);
         ASSERT_NE(I->actionInterface(), nullptr);
         ASSERT_TRUE(I->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()));
         I->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
       }},
  };
  for (const auto& W : Ways) {
    SCOPED_TRACE(W.Way);
    TMainWindow& F = Open();
    W.Toggle(F.SampleButton);
    EXPECT_TRUE(F.SampleButton->isChecked());
    EXPECT_TRUE(F.Recording());
    EXPECT_EQ(F.Loop()->State(), TLiveLoop::rsRunning);
    EXPECT_EQ(F.RunCaption->text(), "Recording");
    W.Toggle(F.SampleButton);
    EXPECT_FALSE(F.SampleButton->isChecked());
    EXPECT_FALSE(F.Recording());
    EXPECT_EQ(F.RunCaption->text(), "Idle");
    Form.reset();
  }
}

// A screen reader reads the dominant frequency itself, with its caption as
// the description and the caption label pointing at it; and no label that
// shows a value hides it behind a fixed name.
TEST_F(GuiTest, ValueReadOutsAreReadThroughTheAccessibilityInterface) {
  TMainWindow& F = Open();
  QAccessibleInterface* I = QAccessible::queryAccessibleInterface(F.DominantFrequencyLabel);
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->text(QAccessible::Description), "Dominant frequency");
  bool Labelled = false;
  for (const auto& [Other, Relation] : I->relations(QAccessible::Label))
    Labelled |= Other->text(QAccessible::Name).startsWith("Dominant frequency");
  EXPECT_TRUE(Labelled);
  for (const double Hz : {300.0, 1000.0, 2500.0, 4000.0}) {
    SCOPED_TRACE(Hz);
    Record(Block({{Hz, 3000}}));
    F.Refresh();
    EXPECT_EQ(F.DominantFrequencyLabel->text(), QString::number(Hz));
    EXPECT_EQ(I->text(QAccessible::Name), QString::number(Hz));
  }
  // Every label of the window: a name, where one is set, carries the text.
  F.Filter->ShowRestored();
  for (QLabel* L : F.findChildren<QLabel*>()) {
    const QString Text = L->text().trimmed();
    if (Text.isEmpty() || L->accessibleName().isEmpty()) continue;
    QString Shown = Text;
    Shown.replace('\n', ". ");
    EXPECT_TRUE(AccessibleName(L).contains(Shown))
        << L->objectName().toStdString() << ": " << AccessibleName(L).toStdString() << " / " << Text.toStdString();
  }
}

}  // namespace
}  // namespace quellmarin::testing
