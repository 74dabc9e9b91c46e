/*
 * Writes a chart's points as CSV or its view as PNG through QSaveFile, so the target is replaced
 * only when commit succeeds, and turns each failure into one message through Failure. The naming
 * helpers choose a default folder by extension, build a time-stamped default name and make sure a
 * chosen name carries the extension. AskFileName defers to SaveNameHook when it is set and
 * otherwise runs a save dialog. ReadCsv reverses SaveCsv and accepts only the strict two-column
 * form it writes.
 */
#include "app/charts/ChartExport.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QPixmap>
#include <QSaveFile>
#include <QTextStream>
#include <QWidget>

#include "app/widgets/ErrorBox.h"

namespace quellmarin {

namespace {

QString Failure(const QString& FileName, const QString& Reason) {
  return QString("Unable to write to %1: %2").arg(FileName, Reason);
}

// A title may not break the CSV's structure.
QString Field(QString Title) {
  // Commas become semicolons and line breaks become spaces, so the header keeps exactly two fields
  // on one line, as ReadCsv requires: "Level, dB" is written as "Level; dB".
  Title.replace(',', ';');
  Title.replace('\n', ' ');
  return Title;
}

}  // namespace

bool SaveCsv(const QString& FileName, const QString& XTitle, const QString& YTitle, const QList<QPointF>& Points,
             QString& Error) {
  QSaveFile File(FileName);
  if (!File.open(QIODevice::WriteOnly | QIODevice::Text)) {
    Error = Failure(FileName, File.errorString());
    return false;
  }
  QByteArray Text;
  // About 32 bytes per line is reserved, so the buffer rarely has to grow while the points are
  // appended.
  Text.reserve(32 * (Points.size() + 1));
  Text += (Field(XTitle) + "," + Field(YTitle) + "\n").toUtf8();
  for (const QPointF& P : Points)
    Text += QByteArray::number(P.x(), 'g', 10) + ',' + QByteArray::number(P.y(), 'g', 10) + '\n';
  // A short write and a failed commit both leave the old file in place, because an uncommitted
  // QSaveFile is discarded when it goes out of scope.
  if (File.write(Text) != Text.size() || !File.commit()) {
    Error = Failure(FileName, File.errorString());
    return false;
  }
  return true;
}

bool SavePng(QWidget* View, const QString& FileName, QString& Error) {
  const QPixmap Picture = View->grab();
  QSaveFile File(FileName);
  if (!File.open(QIODevice::WriteOnly)) {
    Error = Failure(FileName, File.errorString());
    return false;
  }
  if (!Picture.save(&File, "PNG")) {
    // Cancelling keeps the old file; the message uses the device's own error when there is one and
    // otherwise blames the encoding.
    File.cancelWriting();
    Error = Failure(FileName,
                    File.error() != QFileDevice::NoError ? File.errorString() : "the picture could not be encoded");
    return false;
  }
  if (!File.commit()) {
    Error = Failure(FileName, File.errorString());
    return false;
  }
  return true;
}

QString DefaultFolder(const QString& Extension) {
  const QString Ext = Extension.toLower();
  const QStandardPaths::StandardLocation Kind = Ext == "png"   ? QStandardPaths::PicturesLocation
                                                : Ext == "wav" ? QStandardPaths::MusicLocation
                                                               : QStandardPaths::DocumentsLocation;
  const QString Folder = QStandardPaths::writableLocation(Kind);
  // A user folder that was never made is not made for us: the home folder.
  if (!Folder.isEmpty() && QFileInfo(Folder).isDir()) return Folder;
  return QDir::homePath();
}

QString DefaultFileName(const QString& Folder, const QString& Subject, const QString& Extension,
                        const QDateTime& When) {
  // No colons: the name is valid on every file system a stick may carry.
  return QDir(Folder).filePath(
      QString("quellmarin-%1-%2.%3").arg(Subject, When.toString("yyyy-MM-dd_HH-mm-ss"), Extension.toLower()));
}

QString WithExtension(const QString& Name, const QString& Extension) {
  // An empty name, as from a cancelled dialog, stays empty so callers can still tell it apart.
  // With Extension "png", "Trace.PNG" is kept as it is, while "trace.txt" becomes "trace.txt.png".
  if (Name.isEmpty() || Name.endsWith("." + Extension, Qt::CaseInsensitive)) return Name;
  return Name + "." + Extension.toLower();
}

QString AskFileName(QWidget* Parent, const QString& Caption, const QString& Filter, const QString& Extension,
                    const QString& Suggested) {
  QString Name;
  if (SaveNameHook) {
    // The hook's answer replaces the dialog but still passes through WithExtension below.
    Name = SaveNameHook(Caption, Filter);
  } else {
    QFileDialog Dialog(Parent, Caption, Suggested, Filter);
    Dialog.setAcceptMode(QFileDialog::AcceptSave);
    Dialog.setFileMode(QFileDialog::AnyFile);
    // The dialog adds the extension itself where it can, and then asks
    // before replacing the file the name really means.
    Dialog.setDefaultSuffix(Extension);
    Dialog.selectFile(Suggested);
    // A rejected dialog, or one with no selected file, returns an empty name before WithExtension
    // is reached.
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return QString();
    Name = Dialog.selectedFiles().constFirst();
  }
  return WithExtension(Name, Extension);
}

bool ReadCsv(const QString& FileName, QString& XTitle, QString& YTitle, QList<QPointF>& Points) {
  QFile File(FileName);
  if (!File.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
  QTextStream In(&File);
  const QStringList Header = In.readLine().split(',');
  // A title containing a comma would fail here, which is why Field replaces commas on writing.
  if (Header.size() != 2) return false;
  XTitle = Header[0];
  YTitle = Header[1];
  // On a failure further down, the titles and Points may already hold what was read before the bad
  // line.
  Points.clear();
  while (!In.atEnd()) {
    const QStringList Fields = In.readLine().split(',');
    bool XOk = false, YOk = false;
    // Any line that is not exactly two fields fails the whole read, including a blank line in the
    // middle.
    if (Fields.size() != 2) return false;
    const double x = Fields[0].toDouble(&XOk);
    const double y = Fields[1].toDouble(&YOk);
    if (!XOk || !YOk) return false;
    Points.append(QPointF(x, y));
  }
  return true;
}

}  // namespace quellmarin
