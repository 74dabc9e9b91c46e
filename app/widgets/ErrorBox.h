#pragma once
// How the window's handlers report what went wrong: a handler's error in a
// modal box (replaceable by tests), the save dialog, the name dialog and a
// yes-or-no question (all replaceable by tests) and the status bar's message
// panel.
//
// Threads: UI thread only.

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace quellmarin {

// Shows an error box with Text (modal) over Parent. Tests replace it to record
// the texts.
extern std::function<void(const QString& Text)> ErrorBoxHook;
void ShowErrorBox(QWidget* Parent, const QString& Text);

// Asks for the name of a file to write (a save dialog over Parent); empty
// when the user cancels. Tests replace it to answer with a name.
extern std::function<QString(const QString& Caption, const QString& Filter)> SaveNameHook;
QString AskSaveName(QWidget* Parent, const QString& Caption, const QString& Filter);

// Asks a yes-or-no question (a modal box over Parent); true for yes. Tests
// replace it to answer.
extern std::function<bool(const QString& Text)> QuestionHook;
bool AskQuestion(QWidget* Parent, const QString& Text);

// Asks for a name (a one-line text box over Parent, starting with Text);
// empty when the user cancels. Tests replace it to answer with a name.
extern std::function<QString(const QString& Caption, const QString& Label, const QString& Text)> NameHook;
QString AskName(QWidget* Parent, const QString& Caption, const QString& Label, const QString& Text);

// Runs a handler; an exception it raises ends it and is shown in an error box
// over Parent. It never ends the program.
template <class F>
void Safely(QWidget* Parent, F&& Handler) {
  try {
    Handler();
  } catch (const std::exception& E) {
    ShowErrorBox(Parent, QString::fromStdString(E.what()));
  } catch (...) {
    ShowErrorBox(Parent, "Unknown error");
  }
}

// Shows a text in the status bar's message panel (its third), in place of what it said.
using TStatusNote = std::function<void(const QString& Text)>;

}  // namespace quellmarin
