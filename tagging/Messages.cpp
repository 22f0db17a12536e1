#include "tagging/Messages.h"

#include "config/Errors.h"
#include "config/Log.h"

namespace msg {
namespace {

// Without a screen (a tool, a test that installs nothing): the box goes to the log and the
// question takes its default answer.
class LogService : public MessageService {
public:
    void show(const QString& text, const QString& caption, Icon) override
    {
        qCWarning(stationlog::lcStation).noquote() << "message:" << (caption.isEmpty() ? AppTitle() : caption) << text;
    }
    bool ask(const QString& text, const QString& caption, Icon, bool defaultYes) override
    {
        qCWarning(stationlog::lcStation).noquote()
            << "question:" << caption << text << "answered" << (defaultYes ? "yes" : "no");
        return defaultYes;
    }
};

LogService logService;
MessageService* current = nullptr;
MessageService* fallback = nullptr;

}  // namespace

MessageService& service()
{
    if (current)
        return *current;
    return fallback ? *fallback : logService;
}

void setService(MessageService* s)
{
    current = s;
}

void setDefaultService(MessageService* s)
{
    fallback = s;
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

}  // namespace msg
