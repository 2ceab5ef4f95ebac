// The application object shows exceptions that escape event handlers and keeps running.

#include "ControllerTestSupport.h"

#include <TalvoCommon/Exception.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>

namespace Talvo::ControllerTesting {
namespace {

// Each test is bracketed by two support calls: takeShownExceptions() runs before the body and
// collectShownExceptions() after it. The second sits in the destructor, so it also runs when an
// ASSERT has left the body early.
class StudioExceptions : public ::testing::Test {
protected:
    StudioExceptions()
    {
        studio();
        takeShownExceptions();
    }
    ~StudioExceptions() override { collectShownExceptions(); }
};

// Each thrower runs as a timer slot, so its exception leaves an event handler inside the loop. A
// second timer shows that later events are still delivered.
TEST_F(StudioExceptions, SlotExceptionsAreShownAndTheLoopGoesOn)
{
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::vector<QString> shownParts;
    };
    const std::vector<Case> cases = {
        {"nested causes",
            [] {
                try {
                    throw IOException("Disk full");
                } catch (...) {
                    // throw_with_nested() must run inside the catch block, where the IOException
                    // is the current exception and becomes the cause of the new one.
                    std::throw_with_nested(RuntimeException("Saving the frame failed"));
                }
            },
            {"Saving the frame failed", "Disk full"}},
        {"a standard exception", [] { throw std::runtime_error("out of range"); }, {"out of range"}},
        {"not a standard exception", [] { throw 42; }, {"Unknown exception"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList shown;
        // The presenter writes to this iteration's list, so each case has to install its own
        // before its timer fires.
        studio().setExceptionPresenter([&](const QString& text) { shown << text; });
        bool later = false;
        // Nothing is thrown at this point. The slot runs when waitFor() below lets the event loop
        // work.
        QTimer::singleShot(0, &studio(), c.thrower);
        QTimer::singleShot(1, &studio(), [&] { later = true; });
        ASSERT_TRUE(waitFor([&] { return later && !shown.isEmpty(); }));
        // One exception gives one call of the presenter, even when it has nested causes: their
        // texts arrive together in a single string.
        ASSERT_EQ(shown.size(), 1);
        for (const QString& part : c.shownParts)
            EXPECT_TRUE(shown.front().contains(part)) << shown.front().toStdString();
    }
}

// The standard box is a warning titled "An exception occurred", or by what happened for a failure
// that says so, with the failure's own text and causes.
TEST_F(StudioExceptions, TheStandardBoxIsAWarningTitledByWhatHappened)
{
    // An empty presenter brings the standard box back. With a presenter left by an earlier test no
    // box would open, and the wait below would fail.
    studio().setExceptionPresenter(Studio::TitledPresenter());
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const char* title;
        QStringList parts;
    };
    const Case cases[] = {
        {"untitled", [] { throw RuntimeException("Camera is not connected"); }, "An exception occurred",
            {"Camera is not connected"}},
        {"titled",
            [] {
                Studio::titled(QStringLiteral("Settings Error"), [] {
                    try {
                        throw IOException("/home/user/s.yml: no such file");
                    } catch (...) {
                        std::throw_with_nested(RuntimeException("Cannot load settings"));
                    }
                });
            },
            "Settings Error", {"Cannot load settings", "/home/user/s.yml: no such file"}},
        {"titled twice keeps the nearer title",
            [] {
                // The exception passes the inner titled() first and then the outer one, which must
                // leave "Recording Error" in place.
                Studio::titled(QStringLiteral("Settings Error"), [] {
                    Studio::titled(QStringLiteral("Recording Error"), [] { throw RuntimeException("/r.tdf: gone"); });
                });
            },
            "Recording Error", {"/r.tdf: gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty title also means that no box has been seen yet, which works because each case
        // expects a title that is not empty.
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The modal box blocks its caller in a nested event loop, where this timer still fires and
        // can close it. Declared after the strings and the icon, the timer is destroyed before
        // them, so its slot can't write to ended locals.
        QTimer closer;
        closer.setInterval(10);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            // The cast gives null while no message box is the active modal widget, and that tick
            // then does nothing.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                // done() ends the box's own loop, so the texts and the icon are read before it.
                box->done(QMessageBox::Ok);
            }
        });
        closer.start();
        QTimer::singleShot(0, &studio(), c.thrower);
        ASSERT_TRUE(waitFor([&] { return !title.isEmpty(); }));
        EXPECT_EQ(title, c.title);
        // Counting exactly one occurrence also catches a cause that is listed twice.
        for (const QString& part : c.parts)
            EXPECT_EQ(text.count(part), 1) << text.toStdString();
        EXPECT_EQ(icon, QMessageBox::Warning);
    }
}

// In numbers: the first failure opens box 1 with thrown at 1, and three more inside it bring
// thrown to 4. The later failure opens box 2 at 5, and its own three end at 8.
TEST_F(StudioExceptions, ExceptionsWhileABoxIsOpenDoNotOpenMoreBoxes)
{
    int boxes = 0;
    int thrown = 0;
    const auto fail = [&] {
        ++thrown;
        throw RuntimeException("Poll failed");
    };
    // The box runs its own event loop, in which more handlers fail. It stays open until its own
    // three have failed, so that none is left to fail after the test, into the tests after it
    // (a repeated run) and onto this test's ended locals.
    studio().setExceptionPresenter([&](const QString&) {
        ++boxes;
        // Taken on entry, when the failure being shown is already counted, so the wait covers just
        // the three queued below.
        const int before = thrown;
        for (int i = 0; i < 3; ++i)
            QTimer::singleShot(0, &studio(), fail);
        waitFor([&] { return thrown >= before + 3; });
    });
    QTimer::singleShot(0, &studio(), fail);
    ASSERT_TRUE(waitFor([&] { return thrown >= 4; }));
    EXPECT_EQ(boxes, 1);
    // A later failure gets its box again.
    QTimer::singleShot(0, &studio(), fail);
    ASSERT_TRUE(waitFor([&] { return boxes == 2 && thrown >= 8; }));
    // Runs whatever is still queued, so that a surplus failure or box would show in the two exact
    // counts that follow.
    QCoreApplication::processEvents();
    EXPECT_EQ(thrown, 8);
    EXPECT_EQ(boxes, 2);
}

TEST(Studio, OwnsTheProgramWideObjects)
{
    Studio& program = studio();
    EXPECT_EQ(Studio::instance(), &program);
    EXPECT_NE(program.talvoInterface(), nullptr);
    EXPECT_NE(program.appSettings(), nullptr);
    EXPECT_NE(program.logHandler(), nullptr);
    EXPECT_EQ(program.application(), &application());
    EXPECT_EQ(QCoreApplication::organizationName(), "Talvo Labs");
    EXPECT_EQ(QCoreApplication::applicationName(), "Talvo Studio");
}

} // namespace
} // namespace Talvo::ControllerTesting
