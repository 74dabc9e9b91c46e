/*
 * Each dialog goes through its hook when one is set, otherwise through the matching modal Qt
 * dialog, so a test can record a text or give an answer without any window opening.
 */
#include "app/widgets/ErrorBox.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

namespace quellmarin {

// Empty until a test sets it; the hooks below work the same way.
std::function<void(const QString& Text)> ErrorBoxHook;

void ShowErrorBox(QWidget* Parent, const QString& Text) {
  if (ErrorBoxHook)
    ErrorBoxHook(Text);
  else
    QMessageBox::critical(Parent, "Quellmarin", Text);
}

std::function<QString(const QString& Caption, const QString& Filter)> SaveNameHook;

QString AskSaveName(QWidget* Parent, const QString& Caption, const QString& Filter) {
  if (SaveNameHook) return SaveNameHook(Caption, Filter);
  return QFileDialog::getSaveFileName(Parent, Caption, QString(), Filter);
}

std::function<bool(const QString& Text)> QuestionHook;

bool AskQuestion(QWidget* Parent, const QString& Text) {
  if (QuestionHook) return QuestionHook(Text);
  // Anything but Yes, such as No or closing the box, counts as false; Yes is the default button.
  return QMessageBox::question(Parent, "Quellmarin", Text, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) ==
         QMessageBox::Yes;
}

std::function<QString(const QString& Caption, const QString& Label, const QString& Text)> NameHook;

QString AskName(QWidget* Parent, const QString& Caption, const QString& Label, const QString& Text) {
  if (NameHook) return NameHook(Caption, Label, Text);
  bool Ok = false;
  const QString Name = QInputDialog::getText(Parent, Caption, Label, QLineEdit::Normal, Text, &Ok);
  // A cancel gives an empty name even when Text was given, so a caller cannot tell it from an
  // accepted empty entry.
  return Ok ? Name : QString();
}

}  // namespace quellmarin
