#pragma once
// A panel of the window's status bar: a label that keeps its whole text (for
// text(), its tooltip and assistive tools) but draws it elided in the middle
// when the panel is too narrow, so that a long path keeps both its folder's
// start and its file name. A message can be shown for a while only: it goes
// when its time is up, unless another message took its place.
//
// Threads: UI thread only.

#include <QLabel>

class QTimer;

namespace quellmarin {

class TStatusPanel : public QLabel {
  Q_OBJECT

public:
  explicit TStatusPanel(QWidget* Parent = nullptr);

  // Shows Text; it is cleared after Milliseconds (0: it stays).
  void Show(const QString& Text, int Milliseconds = 0);
  // Whether the text shown will go by itself.
  bool Expires() const;

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QTimer* FExpiry = nullptr;
};

}  // namespace quellmarin
