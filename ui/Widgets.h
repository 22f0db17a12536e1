#pragma once
// Pieces every screen uses: named controls, Korean fonts, the touch panels, the status
// circle, the keypad and the painted logos.
#include "controller/Colours.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <functional>

class QGridLayout;

namespace ui {

// Colours that carry state.
inline const QColor LightGreen(176, 230, 111);  // the field the keypad writes to
inline const QColor White = QColor::fromRgba(colours::White);
inline const QColor Blue = QColor::fromRgba(colours::Blue);
inline const QColor Red = QColor::fromRgba(colours::Red);
inline const QColor Green = QColor::fromRgba(colours::Green);
inline const QColor Yellow = QColor::fromRgba(colours::Yellow);
inline const QColor LightCyan(0xDE, 0xFE, 0xFE);  // title band
inline const QColor PaleYellow(249, 251, 153);    // selector value panels
inline const QColor Navy(0, 0, 128);

// Gives a control its name: object name and accessible description.
template <typename W>
W* Named(W* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setAccessibleDescription(QString::fromLatin1(name));
    return w;
}

// The screens' lettering: "굴림체" first, then the fixed-pitch Nanum font, then any Korean font.
QFont KoreanFont(int pointSize, bool bold = true);
// Applies KoreanFont as the application's default font.
void UseKoreanFont();

// A panel (label) that reports clicks, double-clicks and the loss of focus. Touches do not
// give it the focus; only the screen does, by its own call. Its text is its accessible name,
// so outside tools read what it shows.
class ClickPanel : public QLabel {
    Q_OBJECT
public:
    explicit ClickPanel(const QString& text = QString(), QWidget* parent = nullptr);
    void setBackground(const QColor& c);
    QColor background() const { return background_; }
    void setTextColour(const QColor& c);
    QColor textColour() const { return textColour_; }
    // Sets the text and keeps the accessible name in step.
    void setText(const QString& text);

signals:
    void clicked();
    void doubleClicked();
    void exited();  // the panel lost the input focus that the screen had given it

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void restyle();
    QColor background_ = White;
    QColor textColour_ = Qt::black;
};

// The controller status circle: only its pen colour changes.
class StatusShape : public QWidget {
    Q_OBJECT
public:
    explicit StatusShape(QWidget* parent = nullptr);
    void setPenColour(const QColor& c);
    QColor penColour() const { return colour_; }
    QSize sizeHint() const override { return {22, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor colour_ = White;
};

// A picture that reports clicks (the logos).
class ClickImage : public QLabel {
    Q_OBJECT
public:
    explicit ClickImage(QWidget* parent = nullptr);
signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* e) override;
};

// The two logos of the title band, painted by the station itself.
QPixmap LeftLogo(const QSize& size);
QPixmap RightLogo(const QSize& size);

// Ten digit buttons btn1..btn9, btn0 (captions "1".."9", "0"), laid out row by row in
// `columns` columns starting at (row, column) of the grid; every button calls onDigit with
// its own caption.
QList<QPushButton*> MakeKeypad(QWidget* parent, QGridLayout* grid, int row, int column, int columns,
                               const std::function<void(const QString&)>& onDigit, int pointSize = 20);

}  // namespace ui
