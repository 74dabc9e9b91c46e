// The label that keeps its text's layout looks as a label does.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPalette>

#include "GuiFixture.h"
#include "app/widgets/TextLabel.h"

namespace quellmarin::testing {
namespace {

TEST(TextLabelTest, LooksAsALabelDoesWhateverItsTextColourAndSize) {
  struct Case {
    const char* Text;
    QColor Colour;
    QSize Size;
    Qt::Alignment Align;
  };
  const Case Cases[] = {
      {"Recording", Qt::black, {90, 22}, Qt::AlignLeft | Qt::AlignVCenter},
      {"Recording", QColor(0, 120, 215), {90, 23}, Qt::AlignLeft | Qt::AlignVCenter},
      {"Idle", Qt::red, {60, 40}, Qt::AlignLeft | Qt::AlignVCenter},
      {"12345 Hz", Qt::darkGreen, {50, 17}, Qt::AlignLeft | Qt::AlignVCenter},  // narrower than its text
      {"<b>rich</b>", Qt::black, {90, 22}, Qt::AlignLeft | Qt::AlignVCenter},   // drawn as any label draws it
      {"right", Qt::black, {90, 22}, Qt::AlignRight | Qt::AlignVCenter},
      {"two\nlines", Qt::black, {90, 40}, Qt::AlignLeft | Qt::AlignVCenter},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.Text);
    QLabel Plain(C.Text);
    TTextLabel Kept(C.Text);
    QImage Shown[2];
    int i = 0;
    for (QLabel* L : {static_cast<QLabel*>(&Plain), static_cast<QLabel*>(&Kept)}) {
      QPalette P = L->palette();
      P.setColor(QPalette::WindowText, C.Colour);
      L->setPalette(P);
      L->setAlignment(C.Align);
      L->setAutoFillBackground(true);
      L->resize(C.Size);
      Shown[i++] = L->grab().toImage();
    }
    EXPECT_EQ(Shown[0], Shown[1]);
  }
  // A new text and a new colour show at the next paint.
  TTextLabel Kept("Idle");
  QLabel Plain("Recording");
  Kept.resize(90, 22);
  Plain.resize(90, 22);
  Kept.grab();
  Kept.setText("Recording");
  QPalette P = Kept.palette();
  P.setColor(QPalette::WindowText, Qt::blue);
  Kept.setPalette(P);
  Plain.setPalette(P);
  EXPECT_EQ(Kept.grab().toImage(), Plain.grab().toImage());

  // A read-out going through more values than the label keeps layouts of,
  // and back: each shows its own text.
  for (const char* Text : {"1000", "1001", "999", "1000", "2", "3", "4", "5", "6", "7", "8", "1001", "1000"}) {
    SCOPED_TRACE(Text);
    Kept.setText(Text);
    Plain.setText(Text);
    EXPECT_EQ(Kept.grab().toImage(), Plain.grab().toImage());
  }
}

}  // namespace
}  // namespace quellmarin::testing
