#include "qtui/QtMessageBox.h"

#include "qtui/QtText.h"

#include <QMessageBox>
#include <QString>

namespace patchmere {

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Critical:
        return QMessageBox::Critical;
    case MessageIcon::Exclamation:
        return QMessageBox::Warning;
    case MessageIcon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qtButtons(MessageButtons buttons) {
    switch (buttons) {
    case MessageButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::Ok:
        break;
    }
    return QMessageBox::Ok;
}

// A box closed some other way (Esc, the close box) counts as its escape button: Cancel or No,
// or OK for a box that has nothing else.
MessageAnswer answerFor(int pressed, MessageButtons buttons) {
    switch (pressed) {
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    case QMessageBox::Retry:
        return MessageAnswer::Retry;
    case QMessageBox::Cancel:
        return MessageAnswer::Cancel;
    case QMessageBox::Ok:
        return MessageAnswer::Ok;
    default:
        break;
    }
    switch (buttons) {
    case MessageButtons::YesNo:
        return MessageAnswer::No;
    case MessageButtons::RetryCancel:
        return MessageAnswer::Cancel;
    case MessageButtons::Ok:
        break;
    }
    return MessageAnswer::Ok;
}

} // namespace

MessageAnswer showQtMessageBox(QWidget* parent, const MessageBox& box) {
    const std::string& title = box.title.empty() ? std::string(programTitle) : box.title;
    QMessageBox dialog(qtIcon(box.icon), fromAnsi(title), displayText(box.text), qtButtons(box.buttons),
                       parent);
    dialog.setDefaultButton(box.buttons == MessageButtons::YesNo         ? QMessageBox::Yes
                            : box.buttons == MessageButtons::RetryCancel ? QMessageBox::Retry
                                                                         : QMessageBox::Ok);
    // Texts can hold file names and server lines; never let Qt guess they are rich text.
    dialog.setTextFormat(Qt::PlainText);
    dialog.setWindowModality(Qt::ApplicationModal);
    return answerFor(dialog.exec(), box.buttons);
}

} // namespace patchmere
