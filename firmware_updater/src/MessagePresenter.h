#pragma once

#include <QString>

class QWidget;

namespace TalvoQt {

// The message boxes of the updater, so that tests can answer them without a user.
class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void critical(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes and No, neither the default; true only for Yes.
    virtual bool askYesNo(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Qt's modal message boxes.
MessagePresenter& standardMessagePresenter();

} // namespace TalvoQt
