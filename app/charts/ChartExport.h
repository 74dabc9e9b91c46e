#pragma once
// Saving what a chart shows: as a PNG picture of its view, or as CSV text of
// its points (a header line naming the two columns, then one "x,y" line per
// point, numbers with ten significant digits). A file is written whole or not
// at all: into a temporary file beside it that replaces it only once complete.
//
// Threads: UI thread only.

#include <QList>
#include <QPointF>
#include <QString>

class QWidget;

namespace quellmarin {

// On failure Error says "Unable to write to <file>: <reason>".
bool SaveCsv(const QString& FileName, const QString& XTitle, const QString& YTitle, const QList<QPointF>& Points,
             QString& Error);
bool SavePng(QWidget* View, const QString& FileName, QString& Error);

// Reads a file SaveCsv wrote: the column titles and the points. False when it
// is not such a file.
bool ReadCsv(const QString& FileName, QString& XTitle, QString& YTitle, QList<QPointF>& Points);

}  // namespace quellmarin
