#pragma once
// A label that lays its text out once: a plain, single line of text is drawn
// from a layout kept until the font changes, so that a label repainted often
// with the same text (a caption that blinks by its colour) does not shape its
// text again at every paint. The layouts of its last few texts are kept, so
// that a read-out going back and forth between a few values (a steady tone's
// frequency) shapes none of them again. Anything else it shows (rich
// text, several lines, a mnemonic, a frame, a margin or an indent, other than
// left-aligned and vertically centred text, a disabled label) is drawn as
// any label draws it.
//
// Threads: UI thread only.

#include <QFont>
#include <QLabel>
#include <QStaticText>

namespace quellmarin {

class TTextLabel : public QLabel {
public:
  using QLabel::QLabel;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  // The layouts kept, in the font FFont; FNext is the one replaced next.
  static constexpr int Kept = 8;
  QStaticText FLayouts[Kept];
  QString FLaidOut[Kept];
  int FNext = 0;
  QFont FFont;
};

}  // namespace quellmarin
