/*
 * Maps the presenter interface onto Qt's static message box functions, each of which blocks in its
 * own event loop until the user answers, and hands out one shared presenter.
 */
#include "MessagePresenter.h"

#include <QMessageBox>

namespace TalvoQt {

namespace {

class StandardMessagePresenter final : public MessagePresenter {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::information(parent, title, text);
    }
    void critical(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::critical(parent, title, text, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    bool askYesNo(QWidget* parent, const QString& title, const QString& text) override
    {
        // A box closed without a choice counts as No, since the result has to equal Yes.
        return QMessageBox::warning(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes;
    }
};

} // namespace

MessagePresenter& standardMessagePresenter()
{
    // Built on first use and kept until the program ends, so callers may store the reference.
    static StandardMessagePresenter presenter;
    return presenter;
}

} // namespace TalvoQt
