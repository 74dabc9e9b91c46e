#pragma once
// Saving what a chart shows: as a PNG picture of its view, or as CSV text of
// its points (a header line naming the two columns, then one "x,y" line per
// point, numbers with ten significant digits). A file is written whole or not
// at all: into a temporary file beside it that replaces it only once complete.
//
// Threads: UI thread only.

#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

class QWidget;

namespace quellmarin {

// On failure Error says "Unable to write to <file>: <reason>".
bool SaveCsv(const QString& FileName, const QString& XTitle, const QString& YTitle, const QList<QPointF>& Points,
             QString& Error);
bool SavePng(QWidget* View, const QString& FileName, QString& Error);

// ---- Naming the files the window writes ----
// The folder a kind of file goes to until the user picks another: the user's
// Pictures folder for "png", Music for "wav", Documents for anything else
// (the desktop's user folders; the home folder where one is missing).
QString DefaultFolder(const QString& Extension);
// A name that says what the file holds and when it was made:
// <Folder>/quellmarin-<Subject>-2026-12-13_14-05-09.<Extension>.
QString DefaultFileName(const QString& Folder, const QString& Subject, const QString& Extension, const QDateTime& When);
// Name with ".<Extension>" added unless it already ends so (in any case): a
// name typed without an extension, or with another one, gets the file's own.
QString WithExtension(const QString& Name, const QString& Extension);
// Asks for the name of a file to write (the save dialog, opened at Suggested;
// replaceable by tests through SaveNameHook), with the extension added when
// missing. Empty when the user cancels.
QString AskFileName(QWidget* Parent, const QString& Caption, const QString& Filter, const QString& Extension,
                    const QString& Suggested);

// Reads a file SaveCsv wrote: the column titles and the points. False when it
// is not such a file.
bool ReadCsv(const QString& FileName, QString& XTitle, QString& YTitle, QList<QPointF>& Points);

}  // namespace quellmarin
