#pragma once

#include <QPointer>
#include <QWidget>

#include <cstdint>

class QLineEdit;
class QToolButton;

// Two arrow buttons joined to an edit box that holds a whole number. The
// arrows and the Up and Down keys in the edit step the number by one and
// stop at the ends of the range; the number is written with the locale's
// digit-group separator.
class UpDown : public QWidget {
    Q_OBJECT
public:
    explicit UpDown(QWidget* parent = nullptr);

    void setMin(int minimum) { minimum_ = minimum; }
    void setMax(int maximum) { maximum_ = maximum; }
    void setPosition(int position);

    // Places the arrows at the edit's right edge and writes the position
    // into it as plain digits.
    void setAssociate(QLineEdit* edit);

    // Re-reads the edit: a whole number in range after removing group
    // separators becomes the position; anything else keeps the last valid
    // one. The answer is taken as a signed 16-bit value.
    std::int16_t Position();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(int delta);
    QToolButton* makeArrow(Qt::ArrowType direction, int delta);

    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    QPointer<QLineEdit> edit_;
};
