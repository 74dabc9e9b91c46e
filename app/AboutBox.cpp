/*
 * Builds and shows the program's about dialog. The constructor creates the labels and lays them
 * out beside the icon with a fixed size. It then fills the two memory figures once through
 * FormCreate, using the reader it was handed, and centres itself on the owner's screen.
 * ShowAboutBox creates the box, runs it modally and frees it once exec returns. InstalledReadme
 * chooses the file the README link points to, and ThousandsSeparator supplies the digit grouping
 * for the free-memory figure.
 */
#include "app/AboutBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>
#include <memory>

#include "app/MemoryFigures.h"
#include "app/ProgramIcon.h"
#include "app/widgets/Controls.h"

namespace quellmarin {

namespace {

// Only the visible text is HTML-escaped, so characters such as < in it show literally; the target
// goes into the href as given and is repeated as the tooltip. Clicks open the link outside the
// program.
QLabel* LinkLabel(QWidget* Parent, const QString& Target, const QString& Text) {
  auto* Label = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(Target, Text.toHtmlEscaped()), Parent);
  Label->setTextFormat(Qt::RichText);
  Label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  Label->setOpenExternalLinks(true);
  Label->setToolTip(Target);
  return Label;
}

}  // namespace

std::string ThousandsSeparator() {
  const QLocale Locale;
  // A locale that omits grouping gives an empty separator, not its group character.
  if (Locale.numberOptions() & QLocale::OmitGroupSeparator) return "";
  return Locale.groupSeparator().toStdString();
}

QString InstalledReadme(const QString& ProgramDir) {
  // An empty ProgramDir means the running program's folder.
  const QDir Dir(ProgramDir.isEmpty() ? QCoreApplication::applicationDirPath() : ProgramDir);
  // The candidates are tried in order, so the installed copy wins. With the program in /usr/bin,
  // /usr/share/doc/quellmarin/README.md is checked before a README.md beside the program. The
  // canonical path resolves the "..".
  for (const QString& Candidate : {QStringLiteral("../share/doc/quellmarin/README.md"), QStringLiteral("README.md")}) {
    const QFileInfo File(Dir.filePath(Candidate));
    if (File.isFile()) return File.canonicalFilePath();
  }
  return QString();
}

TAboutBox::TAboutBox(QWidget* Owner, TMemoryStatusReader ReadMemoryStatus, const QString& Readme)
    : QDialog(Owner), FReadMemoryStatus(std::move(ReadMemoryStatus)) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About Quellmarin"));
  // Removes the context-help title button and asks for a frame that cannot be resized.
  setWindowFlags((windowFlags() & ~Qt::WindowContextHelpButtonHint) | Qt::MSWindowsFixedSizeDialogHint);
  const QIcon Icon = quellmarin::ProgramIcon();
  setWindowIcon(Icon);

  ProgramIcon = new QLabel(this);
  ProgramIcon->setPixmap(Icon.pixmap(64, 64));
  ProductName = new QLabel(QStringLiteral("Quellmarin Beta version  0.1.0"), this);
  QFont TitleFont = ProductName->font();
  TitleFont.setBold(true);
  TitleFont.setPointSizeF(TitleFont.pointSizeF() * 1.3);
  ProductName->setFont(TitleFont);
  Comments = new QLabel(QStringLiteral("Live audio filtering: record, filter and play back in blocks of 100 ms,\n"
                                       "with the spectrum and the filter's response on screen.\n"
                                       "This beta release may still have faults; please report them."),
                        this);
  // The program has no web page or address of its own: the box links to the
  // README it was installed with, and to nothing when that is not there.
  ReadmeLink = LinkLabel(this, Readme.isEmpty() ? QString() : QUrl::fromLocalFile(Readme).toString(),
                         QStringLiteral("README: how to build, run and test the program"));
  // Hidden, the label takes no room in the layout, so no gap is left where the link would be.
  ReadmeLink->setVisible(!Readme.isEmpty());
  PhysMemLabel = new QLabel(QStringLiteral("Physical Memory free:"), this);
  PhysMem = new QLabel(QStringLiteral("0"), this);
  FreeResLabel = new QLabel(QStringLiteral("Memory in Use:"), this);
  FreeRes = new QLabel(QStringLiteral("0"), this);
  ShowsValue(PhysMem, QStringLiteral("Physical Memory free"));
  ShowsValue(FreeRes, QStringLiteral("Memory in Use"));
  PhysMem->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  FreeRes->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  OKButton = new QPushButton(QStringLiteral("OK"), this);
  // Enter presses it (default); Escape closes the dialog as it does (cancel).
  OKButton->setDefault(true);
  OKButton->setAutoDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* Text = new QVBoxLayout;
  Text->addWidget(ProductName);
  Text->addWidget(Comments);
  Text->addWidget(ReadmeLink);
  auto* Memory = new QGridLayout;
  Memory->addWidget(PhysMemLabel, 0, 0);
  Memory->addWidget(PhysMem, 0, 1);
  Memory->addWidget(FreeResLabel, 1, 0);
  Memory->addWidget(FreeRes, 1, 1);
  // Reserves 120 pixels for the figures so that short and long values line up on the right.
  Memory->setColumnMinimumWidth(1, 120);
  Text->addSpacing(8);
  Text->addLayout(Memory);
  auto* Top = new QHBoxLayout;
  Top->addWidget(ProgramIcon, 0, Qt::AlignTop);
  Top->addSpacing(12);
  Top->addLayout(Text);
  auto* Buttons = new QHBoxLayout;
  Buttons->addStretch();
  Buttons->addWidget(OKButton);
  Buttons->addStretch();
  auto* Main = new QVBoxLayout(this);
  Main->addLayout(Top);
  Main->addLayout(Buttons);
  // A fixed border: the size follows the contents and cannot be changed.
  Main->setSizeConstraint(QLayout::SetFixedSize);

  // Must follow the creation of PhysMem and FreeRes. It calls the reader only here, so the figures
  // do not change while the box is open.
  FormCreate();

  // adjustSize comes first so that rect() has the final size. For example, an available area of
  // 1920x1040 has centre (959,519), and a 400x200 box has centre (199,99), giving a top-left
  // corner of (760,420). Without a screen the box stays where it is.
  adjustSize();
  QScreen* Screen = Owner ? Owner->screen() : QGuiApplication::primaryScreen();
  if (Screen) move(Screen->availableGeometry().center() - rect().center());
}

void TAboutBox::FormCreate() {
  const TMemoryStatus Status = FReadMemoryStatus();
  PhysMem->setText(QString::fromStdString(KiloBytesText(Status.AvailPhys, ThousandsSeparator())));
  FreeRes->setText(QString::fromStdString(MemoryLoadText(Status.MemoryLoad)));
}

void ShowAboutBox(QWidget* MainForm, TMemoryStatusReader ReadMemoryStatus) {
  // The box goes when this returns, whether it closed or showing it failed.
  const std::unique_ptr<TAboutBox> AboutBox(new TAboutBox(MainForm, std::move(ReadMemoryStatus)));
  // Blocks until OK, Enter or Escape closes the box.
  AboutBox->exec();
}

}  // namespace quellmarin
