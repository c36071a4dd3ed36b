// The message box on a real X server under openbox: its window type and state as the server has
// them, its size, the logo in the captured picture, a question closed by the window manager and
// Yes pressed with the pointer.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <functional>

#include "NDCustomizationManager.h"
#include "NDMessageBox.h"
#include "NDShellTestSupport.h"
#include "NDXProbe.h"

namespace
{
// Shows the window until the manager has mapped it (a window mapped while the manager starts
// stays unmapped).
bool MessageBoxShowManaged(QWidget* window)
{
    for (int i = 0; i < 5; ++i)
    {
        if (QTest::qWaitForWindowExposed(window, 1000))
            return true;
        window->hide();
        window->show();
    }
    return false;
}

QString MessageBoxHex(WId id)
{
    return QStringLiteral("0x%1").arg(quint64(id), 0, 16);
}
}  // namespace

TEST(NDMessageBoxX11, RealWindowUnderWindowManager)
{
    QProcess manager;
    manager.setStandardOutputFile(QProcess::nullDevice());
    manager.setStandardErrorFile(QProcess::nullDevice());
    manager.start(QStringLiteral(ND_TEST_OPENBOX), {QStringLiteral("--sm-disable")});
    ASSERT_TRUE(manager.waitForStarted(5000));
    auto stop = qScopeGuard(
        [&]
        {
            manager.terminate();
            if (!manager.waitForFinished(5000))
                manager.kill();
            manager.waitForFinished(2000);
        });
    const QString wmctrl = QStringLiteral(ND_TEST_WMCTRL);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !NDXProbe::Run(wmctrl, {QStringLiteral("-m")}).isNull(); }, 5000));

    // A branded logo of four coloured quarters in the per-user Resources folder.
    const QString logoFile =
        NDCustomizationManager::GetResourcesFolder(true) + QStringLiteral("/logo80x80.png");
    QImage logo(80, 80, QImage::Format_RGB32);
    {
        QPainter painter(&logo);
        painter.fillRect(0, 0, 40, 40, QColor(200, 30, 30));
        painter.fillRect(40, 0, 40, 40, QColor(30, 160, 30));
        painter.fillRect(0, 40, 40, 40, QColor(30, 30, 200));
        painter.fillRect(40, 40, 40, 40, QColor(230, 200, 20));
    }
    ASSERT_TRUE(logo.save(logoFile, "PNG"));
    auto removeLogo = qScopeGuard([&] { QFile::remove(logoFile); });

    {
        NDMessageBox box;
        box.SetMode(0);
        box.SetText(QStringLiteral("Information"));
        box.show();
        ASSERT_TRUE(MessageBoxShowManaged(&box));
        const QString type = NDXProbe::Run(QStringLiteral(ND_TEST_XPROP),
                                           {QStringLiteral("-id"), MessageBoxHex(box.winId()),
                                            QStringLiteral("_NET_WM_WINDOW_TYPE")});
        EXPECT_TRUE(type.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_UTILITY")))
            << type.toStdString();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return NDXProbe::Window(&box).netWmState.contains(
                    QStringLiteral("_NET_WM_STATE_ABOVE"));
            },
            3000));
        EXPECT_EQ(QSize(545, 167), NDXProbe::Window(&box).size);

        // The logo area of the picture against the logo at 80 x 80, through ImageMagick.
        const QString folder = QDir::tempPath();
        const QString reference = folder + QStringLiteral("/logo-reference.png");
        const QString shown = folder + QStringLiteral("/logo-shown.png");
        ASSERT_TRUE(logo.scaled(80, 80).save(reference, "PNG"));
        NDXProbe probe;
        QString differing;
        // The first paint may still be on its way.
        for (int attempt = 0; attempt < 20 && differing != QStringLiteral("0"); ++attempt)
        {
            ASSERT_TRUE(probe.Capture(&box));
            ASSERT_TRUE(probe.Captured().copy(20, 22, 80, 80).save(shown, "PNG"));
            QProcess compare;
            compare.start(QStringLiteral(ND_TEST_COMPARE),
                          {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                           QStringLiteral("2%"), shown, reference, QStringLiteral("null:")});
            ASSERT_TRUE(compare.waitForFinished(10000));
            differing = QString::fromLatin1(compare.readAllStandardError()).trimmed();
            if (differing != QStringLiteral("0"))
                QTest::qWait(50);
        }
        EXPECT_EQ(QStringLiteral("0"), differing);
        box.hide();
    }

    // The window manager's close of a question is a No.
    {
        NDMessageBox question;
        question.SetMode(1);
        question.SetText(QStringLiteral("Close me?"));
        bool closed = false;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (!MessageBoxShowManaged(modal))
                    return;
                closed = QProcess::execute(wmctrl, {QStringLiteral("-i"), QStringLiteral("-c"),
                                                    MessageBoxHex(modal->winId())}) == 0;
            });
        QTimer::singleShot(20000, &question, [&] { question.done(5); });
        EXPECT_EQ(0, question.exec());
        EXPECT_TRUE(closed);
    }

    // Yes pressed with the pointer at the button's centre.
    {
        NDMessageBox question;
        question.SetMode(1);
        question.SetText(QStringLiteral("Press Yes?"));
        bool clicked = false;
        NDTestOnNextModal(
            [&](QWidget* modal)
            {
                if (!MessageBoxShowManaged(modal))
                    return;
                auto* yes = modal->findChild<QPushButton*>(QStringLiteral("acceptButton"));
                const QPoint centre = yes->mapToGlobal(yes->rect().center());
                clicked =
                    QProcess::execute(QStringLiteral(ND_TEST_XDOTOOL),
                                      {QStringLiteral("mousemove"), QString::number(centre.x()),
                                       QString::number(centre.y()), QStringLiteral("click"),
                                       QStringLiteral("1")}) == 0;
            });
        QTimer::singleShot(20000, &question, [&] { question.done(5); });
        EXPECT_EQ(1, question.exec());
        EXPECT_TRUE(clicked);
    }
}
