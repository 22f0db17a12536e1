/*
 * Builds the small controls and pictures that screens share. The mouse handlers turn left-button
 * presses into signals at the moment of the press, without waiting for a release. The panel and
 * the status circle keep their colours in members; each setter stores the new value and then
 * refreshes the palette or schedules a repaint. The logos are painted into pixmaps on request, and
 * the keypad hands digits to its caller through a callback, so nothing here knows which field
 * receives them.
 */
#include "ui/Widgets.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace ui {

QFont KoreanFont(int pointSize, bool bold)
{
    QFont f;
    // Qt tries these families in order and uses the first one installed, so the order is the
    // preference.
    f.setFamilies({QStringLiteral("굴림체"), QStringLiteral("GulimChe"), QStringLiteral("NanumGothicCoding"),
                   QStringLiteral("NanumGothic"), QStringLiteral("Noto Sans CJK KR"),
                   QStringLiteral("Noto Sans Mono CJK KR")});
    f.setPointSize(pointSize);
    f.setBold(bold);
    return f;
}

void UseKoreanFont()
{
    QApplication::setFont(KoreanFont(11, false));
}

ClickPanel::ClickPanel(const QString& text, QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    // A touch target, not a keyboard stop: a touch or the Enter key leaves the focus where it is,
    // so what a reader or a keyboard types keeps going to the focused field.
    setFocusPolicy(Qt::NoFocus);
    // Without this a label does not paint its Window colour, and setBackground would have no
    // visible effect.
    setAutoFillBackground(true);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    restyle();
    setText(text);
}

// QLabel::setText is not virtual, so a call through a QLabel pointer bypasses this one and leaves
// the accessible name stale.
void ClickPanel::setText(const QString& text)
{
    QLabel::setText(text);
    setAccessibleName(text);
}

void ClickPanel::setBackground(const QColor& c)
{
    background_ = c;
    restyle();
}

void ClickPanel::setTextColour(const QColor& c)
{
    textColour_ = c;
    restyle();
}

void ClickPanel::restyle()
{
    // Starts from the current palette so that roles other than these two keep their values.
    QPalette p = palette();
    p.setColor(QPalette::Window, background_);
    p.setColor(QPalette::WindowText, textColour_);
    setPalette(p);
}

void ClickPanel::mousePressEvent(QMouseEvent* e)
{
    QLabel::mousePressEvent(e);
    if (e->button() == Qt::LeftButton)
        emit clicked();
}

void ClickPanel::mouseDoubleClickEvent(QMouseEvent* e)
{
    // Not the base handler: it would take the event for another press. A double-click is one
    // click (its first press) followed by the double-click.
    e->accept();
    if (e->button() == Qt::LeftButton)
        emit doubleClicked();
}

void ClickPanel::focusOutEvent(QFocusEvent* e)
{
    QLabel::focusOutEvent(e);
    // Qt also sends focus-out when the whole window is deactivated, so this can fire without the
    // user moving to another control.
    emit exited();
}

StatusShape::StatusShape(QWidget* parent) : QWidget(parent)
{
    setFixedSize(22, 18);
    setAccessibleName(QStringLiteral("white"));
}

void StatusShape::setPenColour(const QColor& c)
{
    colour_ = c;
    // The name becomes the "#rrggbb" form, which lets the colour be read without looking at
    // pixels.
    setAccessibleName(c.name());
    update();
}

void StatusShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A circle drawn with a wide pen, so it looks filled.
    QPen pen(colour_, 9);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Half the pen width, 9 / 2 = 4.5, is taken off each side so the stroke stays inside the
    // widget. At 22 x 18 the ellipse is 13 x 9, small enough for the stroke to cover its centre.
    const QRectF r = QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5);
    p.drawEllipse(r);
}

ClickImage::ClickImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
}

void ClickImage::mousePressEvent(QMouseEvent* e)
{
    QLabel::mousePressEvent(e);
    if (e->button() == Qt::LeftButton)
        emit clicked();
}

QPixmap LeftLogo(const QSize& size)
{
    QPixmap pm(size);
    // A new pixmap's contents are undefined; clearing it keeps the corners outside the shape
    // see-through.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size.width() - 2, size.height() - 2);
    p.setPen(QPen(QColor(0, 90, 50), 2));
    p.setBrush(QColor(40, 150, 90));
    p.drawRoundedRect(r, 6, 6);
    // A stylised leaf.
    QPainterPath leaf;
    leaf.moveTo(r.center().x(), r.top() + 4);
    // Down the right side to the tip, then the next curve returns up the left side to the starting
    // point.
    leaf.cubicTo(r.right() - 4, r.top() + 8, r.right() - 6, r.bottom() - 6, r.center().x(), r.bottom() - 4);
    leaf.cubicTo(r.left() + 6, r.bottom() - 6, r.left() + 4, r.top() + 8, r.center().x(), r.top() + 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(220, 245, 200));
    p.drawPath(leaf);
    return pm;
}

QPixmap RightLogo(const QSize& size)
{
    QPixmap pm(size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size.width() - 2, size.height() - 2);
    p.setPen(QPen(QColor(20, 60, 140), 2));
    p.setBrush(QColor(60, 110, 200));
    p.drawEllipse(r);
    p.setPen(QColor(255, 255, 255));
    // A third of the height, but at least 8 points: height 60 gives 20, height 18 gives 8 rather
    // than 6.
    QFont f = KoreanFont(qMax(8, size.height() / 3), true);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QStringLiteral("솔내"));
    return pm;
}

// Requires columns to be above zero, as it divides by it. The parent owns the buttons; the
// returned list only points to them.
QList<QPushButton*> MakeKeypad(QWidget* parent, QGridLayout* grid, int row, int column, int columns,
                               const std::function<void(const QString&)>& onDigit, int pointSize)
{
    static const char* names[] = {"btn1", "btn2", "btn3", "btn4", "btn5", "btn6", "btn7", "btn8", "btn9", "btn0"};
    QList<QPushButton*> out;
    for (int i = 0; i < 10; ++i) {
        const QString caption = i == 9 ? QStringLiteral("0") : QString::number(i + 1);
        auto* b = Named(new QPushButton(caption, parent), names[i]);
        b->setFont(KoreanFont(pointSize, true));
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumSize(40, 40);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The lambda holds its own copy of onDigit, but whatever that function refers to must
        // outlive the buttons.
        QObject::connect(b, &QPushButton::clicked, b, [b, onDigit] { onDigit(b->text()); });
        // With 3 columns, index 9 (the "0") lands at row + 3, first column, under "7".
        grid->addWidget(b, row + i / columns, column + i % columns);
        out << b;
    }
    return out;
}

}  // namespace ui
