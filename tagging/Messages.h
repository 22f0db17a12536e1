#pragma once
// Every message box and Yes/No question of the station goes through here. The screens show
// QMessageBoxes with Korean buttons (ui/Messages.h installs them); tests install a scripted
// service that checks each box; the workflow asks through this interface and never sees a box.
#include <QString>
#include <exception>

namespace msg {

enum class Icon { None, Information, Warning, Error, Question };

class MessageService {
public:
    virtual ~MessageService() = default;
    // A modal message with an OK button. An empty caption means the application's title.
    virtual void show(const QString& text, const QString& caption, Icon icon) = 0;
    // A modal Yes/No question; true for Yes. Closing the box counts as No.
    virtual bool ask(const QString& text, const QString& caption, Icon icon, bool defaultYes) = 0;
};

// The service in use: the one installed, else the default one (the message boxes once the
// screens have set them as the default), else one that writes each box to the log and takes
// the default answer.
MessageService& service();
// Installs a service (nullptr: back to the default). The caller keeps ownership.
void setService(MessageService* s);
// The service used when none is installed (the message boxes). The caller keeps ownership.
void setDefaultService(MessageService* s);

// The application's title, the caption of plain messages.
QString AppTitle();

// A plain message with the application's title as caption and an OK button.
void ShowMessage(const QString& text);
// A message with a caption and icon of its own.
void Show(const QString& text, const QString& caption, Icon icon);
// A Yes/No question.
bool Ask(const QString& text, const QString& caption, Icon icon = Icon::Question, bool defaultYes = true);
// The general error display: the error's text in a box.
void ShowError(const QString& text);
// A database error (DbError) reads "데이터베이스 오류입니다! 확인하세요" first, then the
// database's text.
void ShowError(const std::exception& e);

}  // namespace msg
