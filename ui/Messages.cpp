/*
 * Shows messages and yes/no questions as modal boxes with Korean button labels, through one static
 * service object that UseMessageBoxes registers by address as the default.
 */
#include "ui/Messages.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace msg {
namespace {

class BoxService : public MessageService {
public:
    void show(const QString& text, const QString& caption, Icon icon) override
    {
        // NoButton keeps Qt's standard buttons out, so the box has just the Korean one added
        // below.
        QMessageBox box(toIcon(icon), caption.isEmpty() ? AppTitle() : caption, text, QMessageBox::NoButton,
                        QApplication::activeWindow());
        box.addButton(QStringLiteral("확인"), QMessageBox::AcceptRole);
        box.exec();
    }
    bool ask(const QString& text, const QString& caption, Icon icon, bool defaultYes) override
    {
        QMessageBox box(toIcon(icon), caption.isEmpty() ? AppTitle() : caption, text, QMessageBox::NoButton,
                        QApplication::activeWindow());
        QPushButton* yes = box.addButton(QStringLiteral("예"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("아니요"), QMessageBox::NoRole);
        box.setDefaultButton(defaultYes ? yes : no);
        // Escape or the close box counts as "아니요", even when "예" is the default button.
        box.setEscapeButton(no);
        box.exec();
        // With custom buttons the result of exec does not identify the answer, so the clicked
        // button is compared instead.
        return box.clickedButton() == yes;
    }

private:
    static QMessageBox::Icon toIcon(Icon i)
    {
        switch (i) {
        case Icon::Information:
            return QMessageBox::Information;
        case Icon::Warning:
            return QMessageBox::Warning;
        case Icon::Error:
            return QMessageBox::Critical;
        case Icon::Question:
            return QMessageBox::Question;
        case Icon::None:
            break;
        }
        return QMessageBox::NoIcon;
    }
};

// Static lifetime keeps the registered pointer valid after UseMessageBoxes returns.
BoxService boxService;

}  // namespace

void UseMessageBoxes()
{
    setDefaultService(&boxService);
}

}  // namespace msg
