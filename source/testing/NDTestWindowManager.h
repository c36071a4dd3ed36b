#pragma once
// The window manager (openbox) of an X11 suite whose windows need one: started when the suite
// starts, ready once it answers wmctrl, ended with the suite. A window mapped while the manager
// still starts stays unmapped, so each test waits for it first.

#include <gtest/gtest.h>

#include <QProcess>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>
#include <memory>

#include "NDXProbe.h"

class NDTestWindowManager
{
public:
    static void Start()
    {
        process_ = new QProcess;
        process_->setStandardOutputFile(QProcess::nullDevice());
        process_->setStandardErrorFile(QProcess::nullDevice());
        process_->start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
    }
    static void Stop()
    {
        if (process_ == nullptr)
            return;
        process_->terminate();
        if (!process_->waitForFinished(5000))
            process_->kill();
        process_->waitForFinished(2000);
        delete process_;
        process_ = nullptr;
    }
    // Polls with room for a busy machine; true as soon as the manager answers.
    static bool WaitReady()
    {
        return process_ != nullptr && process_->waitForStarted(20000) &&
               QTest::qWaitFor(
                   [] {
                       return !NDXProbe::Run(QStringLiteral(ND_TEST_WMCTRL), {QStringLiteral("-m")})
                                   .isNull();
                   },
                   20000);
    }
    // After WaitReady: true once the manager has taken a window shown to it. It answers wmctrl
    // before it takes map requests, and a window mapped in between may stay unmapped; ShowMapped
    // shows again for that, but a test that shows and hides a window on its own needs the
    // manager to take every map request. A fresh window for each try, so no late answer to a
    // lost request reaches a window still in use.
    static bool WaitTakesWindows()
    {
        for (int i = 0; i < 10; ++i)
        {
            auto probe = std::make_unique<QWindow>();
            probe->setGeometry(0, 0, 10, 10);
            probe->show();
            const QString id = QString::number(probe->winId());
            if (QTest::qWaitFor(
                    [&]
                    {
                        return NDXProbe::Run(
                                   QStringLiteral(ND_TEST_XPROP),
                                   {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")})
                            .contains(QLatin1String("window state: Normal"));
                    },
                    6000))
                return true;
        }
        return false;
    }

    // Shows the window until the manager has mapped and exposed it, with room for a busy
    // machine (a window mapped while the manager starts stays unmapped).
    static bool ShowMapped(QWidget* window)
    {
        for (int i = 0; i < 5; ++i)
        {
            if (QTest::qWaitForWindowExposed(window, 2000))
                return true;
            window->hide();
            window->show();
        }
        return false;
    }

private:
    static inline QProcess* process_ = nullptr;
};

// The fixture of a suite that needs nothing but the manager: started with the suite, each test
// waiting until it answers.
class NDWindowManagerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { NDTestWindowManager::Start(); }
    static void TearDownTestSuite() { NDTestWindowManager::Stop(); }
    void SetUp() override { ASSERT_TRUE(NDTestWindowManager::WaitReady()); }
};

// The window asks the manager for no decorations: the third field of its _MOTIF_WM_HINTS (flags,
// functions, decorations, input mode, status) is 0. Fatal when the window has no such hints: wrap
// in ASSERT_NO_FATAL_FAILURE.
inline void NDExpectNoDecorations(const QWidget& window)
{
    const QString motif = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                        {QStringLiteral("-id"), QString::number(window.winId()),
                                         QStringLiteral("_MOTIF_WM_HINTS")});
    const QStringList fields =
        motif.section(QLatin1Char('='), 1).split(QLatin1Char(','), Qt::SkipEmptyParts);
    ASSERT_GE(fields.size(), 3) << motif.toStdString();
    EXPECT_EQ(0, fields[2].trimmed().toInt()) << motif.toStdString();
}
