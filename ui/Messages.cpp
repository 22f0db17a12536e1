#include "ui/Messages.h"

#include "config/Errors.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace msg {
namespace {

class BoxService : public MessageService {
public:
    void show(const QString& text, const QString& caption, Icon icon) override
    {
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
        box.setEscapeButton(no);
        box.exec();
        return box.clickedButton() == yes;
    }

private:
    static QMessageBox::Icon toIcon(Icon i)
    {
        switch (i) {
        case Icon::Information: return QMessageBox::Information;
        case Icon::Warning: return QMessageBox::Warning;
        case Icon::Error: return QMessageBox::Critical;
        case Icon::Question: return QMessageBox::Question;
        case Icon::None: break;
        }
        return QMessageBox::NoIcon;
    }
};

BoxService boxService;
MessageService* current = nullptr;

} // namespace

MessageService& service()
{
    return current ? *current : boxService;
}

void setService(MessageService* s)
{
    current = s;
}

QString AppTitle()
{
    // Not the application's display name: on X11 that would be appended to every window title,
    // and the windows carry their own captions exactly.
    return QStringLiteral("지육 태그 등록");
}

void ShowMessage(const QString& text)
{
    service().show(text, QString(), Icon::None);
}

void Show(const QString& text, const QString& caption, Icon icon)
{
    service().show(text, caption, icon);
}

bool Ask(const QString& text, const QString& caption, Icon icon, bool defaultYes)
{
    return service().ask(text, caption, icon, defaultYes);
}

void ShowError(const QString& text)
{
    service().show(text, QString(), Icon::Error);
}

void ShowError(const std::exception& e)
{
    // A database's own text is in the server's language: the operator reads Korean first.
    const QString prefix = dynamic_cast<const DbError*>(&e) ? QStringLiteral("데이터베이스 오류입니다! 확인하세요\n")
                                                             : QString();
    ShowError(prefix + QString::fromUtf8(e.what()));
}

} // namespace msg
