#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;

// The program's message boxes: modal, centred on the screen, with the
// application's title as caption and one "OK" button (and, after a save,
// one that opens the folder).

// A plain message without an icon.
void ShowMessage(const QString& text);
// An error report with the error icon.
void showErrorBox(const QString& text);
// A finished save: the text and a button that opens the file's folder.
void showSavedBox(const QString& text, const QString& folder);
// That box, not yet shown.
std::unique_ptr<QMessageBox> makeSavedBox(const QString& text, const QString& folder);

enum class MessageKind { plain, error, saved };
// Replaces the boxes by `presenter` (tests answer them without a modal box);
// an empty presenter brings the boxes back.
using MessagePresenter = std::function<void(MessageKind kind, const QString& caption, const QString& text)>;
void setMessagePresenter(MessagePresenter presenter);
