/*
 * Steps a whole number shown in an edit box, by arrow buttons or by keys caught with an event
 * filter. Both ways lead to step(), which first calls Position() to take in what the user typed,
 * then clamps and writes the text back. The range should be set before the position, which is
 * clamped to it.
 */
#include "ui/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

UpDown::UpDown(QWidget* parent) : QWidget(parent)
{
    auto* arrows = new QVBoxLayout(this);
    arrows->setContentsMargins(0, 0, 0, 0);
    arrows->setSpacing(0);
    arrows->addWidget(makeArrow(Qt::UpArrow, +1));
    arrows->addWidget(makeArrow(Qt::DownArrow, -1));
    setFocusPolicy(Qt::NoFocus);
}

QToolButton* UpDown::makeArrow(Qt::ArrowType direction, int delta)
{
    auto* arrow = new QToolButton(this);
    arrow->setArrowType(direction);
    arrow->setAutoRepeat(true);
    arrow->setFocusPolicy(Qt::NoFocus);
    // Ignoring the size hints lets the two arrows share whatever height the edit gives.
    arrow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    connect(arrow, &QToolButton::clicked, this, [this, delta] { step(delta); });
    return arrow;
}

void UpDown::setPosition(int position) { position_ = std::clamp(position, minimum_, maximum_); }

void UpDown::setAssociate(QLineEdit* edit)
{
    edit_ = edit;
    edit->installEventFilter(this);
    // Uses the edit's geometry as it is now, in its parent's coordinates, so the edit must already
    // be placed and share this widget's parent.
    setGeometry(edit->geometry().right() + 1, edit->y(), width(), edit->height());
    edit->setText(QString::number(position_));
}

std::int16_t UpDown::Position()
{
    if (edit_) {
        QString text = edit_->text();
        text.remove(QLocale().groupSeparator());
        // toInt() alone would also take a sign or surrounding spaces, such as "+5".
        const bool allDigits = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        bool converted = false;
        const int number = text.toInt(&converted);
        if (allDigits && converted && number >= minimum_ && number <= maximum_)
            position_ = number;
    }
    return static_cast<std::int16_t>(position_);
}

void UpDown::step(int delta)
{
    const int stepped = std::clamp(Position() + delta, minimum_, maximum_);
    // At an end of the range the text stays as typed.
    if (stepped == position_)
        return;
    position_ = stepped;
    if (edit_)
        edit_->setText(QLocale().toString(position_));
}

bool UpDown::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the edit also sends events while it is destroyed.
    if (event->type() == QEvent::KeyPress && watched == edit_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            step(key == Qt::Key_Up ? +1 : -1);
            // Consumes the key, so the edit does not handle it as well.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
