/*
 * Runs the login window through a real controller whose bridge only records, so a test can play
 * both the user and the client library. The constructor builds the controller, an optional cache
 * and the window. Fill() and SignIn() then act on the widgets, while Answer() sends messages in
 * from the bridge's thread. What the window sent is read by pumping both threads' queues first, so
 * Types() underlies TakeAll(), SignIn() and Drop().
 */
#include "NDLoginWindowTestSupport.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "NDController.h"
#include "NDControllerLogin.h"
#include "NDLoginInfoCache.h"
#include "NDLoginWindow.h"
#include "NDRecordingBridge.h"
#include "NDRequestResponsePortalHistory.h"
#include "NDShellTestSupport.h"
#include "gtest/gtest.h"

NDRequestResponsePortalHistory* NDTestPortalHistory(const std::vector<std::string>& entries)
{
    using History = NDRequestResponsePortalHistory;
    // The bytes start as zero, so an entry shorter than its slot is followed by zeros. With two
    // entries, the second begins at kSlotSize and the count field holds 2.
    std::vector<std::byte> record(History::kRecordSize);
    for (size_t i = 0; i < entries.size(); ++i)
        std::memcpy(record.data() + i * History::kSlotSize, entries[i].data(), entries[i].size());
    const quint32 count = quint32(entries.size());
    std::memcpy(record.data() + History::kCountOffset, &count, sizeof count);
    auto* answer = new History();
    answer->ParseClientHistory(record);
    answer->SetStatus(1);
    return answer;
}

NDLoginWindowHarness::NDLoginWindowHarness(const std::vector<std::string>& history, bool show)
    : liveBefore(NDRequestResponseLiveCount())
{
    EXPECT_TRUE(catalogue.Loaded());
    // The pointer is set when the controller calls this factory and is null until then, a state
    // Drop() allows for.
    controller = new NDController(nullptr, [this] { return bridge = new NDRecordingBridge; });
    NDControllerLogin* login = controller->GetLoginController();
    if (!history.empty())
    {
        NDRequestResponsePortalHistory* answer = NDTestPortalHistory(history);
        login->SetLoginInfoCache(new NDLoginInfoCache(answer, login));
        delete answer;
    }
    // Without the window, Fill() and SignIn() must not be called, as both dereference it.
    if (!show)
        return;
    controller->ShowLoginWindow(nullptr, true);
    window = controller->GetLoginWindow();
    EXPECT_NE(nullptr, window);
}

NDLoginWindowHarness::~NDLoginWindowHarness()
{
    Drop();
    delete controller;
    // Objects given to deleteLater() go only now, since processEvents() does not deliver deferred
    // deletes; any message they hold would otherwise still be counted below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(liveBefore, NDRequestResponseLiveCount());
}

std::vector<int> NDLoginWindowHarness::Types()
{
    QCoreApplication::processEvents();
    // The empty call blocks until the bridge thread has worked through what was queued to it
    // before, including what the first pass sent.
    bridge->RunOnBridgeThread([] {});
    QCoreApplication::processEvents();
    std::vector<int> types;
    for (const auto& entry : bridge->Requests()) types.push_back(entry.request->GetRequestType());
    return types;
}

std::vector<std::unique_ptr<NDRequestResponse>> NDLoginWindowHarness::TakeAll()
{
    Types();
    std::vector<std::unique_ptr<NDRequestResponse>> all;
    for (NDRequestResponse* request : bridge->TakeRequests()) all.emplace_back(request);
    return all;
}

void NDLoginWindowHarness::Drop()
{
    if (bridge != nullptr)
        TakeAll();
}

void NDLoginWindowHarness::Answer(NDRequestResponse* answer)
{
    bridge->RunOnBridgeThread([this, answer] { emit bridge->SendPlugInResponse(answer); });
    QCoreApplication::processEvents();
}

void NDLoginWindowHarness::Fill(const QString& portal, const QString& user, const QString& password)
{
    window->Form().ServerCombo->setEditText(portal);
    window->Form().UsernameEdit->setText(user);
    // setText() does not emit textEdited, so the signal a typing user would cause is emitted by
    // hand.
    emit window->Form().UsernameEdit->textEdited(user);
    window->Form().PasswordEdit->setText(password);
    emit window->Form().PasswordEdit->textEdited(password);
}

std::unique_ptr<NDRequestResponse> NDLoginWindowHarness::SignIn()
{
    window->Form().loginButton->click();
    std::unique_ptr<NDRequestResponse> login;
    NDTestWaitUntil(
        [&]
        {
            for (auto& request : TakeAll())
            {
                // The first request of type 1000 is kept; the rest of the batch is freed when the
                // loop ends.
                if (!login && request->GetRequestType() == 1000)
                    login = std::move(request);
            }
            return login != nullptr;
        },
        2000);
    return login;
}

bool NDTestWindowShakes(QWidget* window, int timeoutMs, int* widestMove)
{
    const QPoint start = window->pos();
    // Remembers that a move was seen. Without it the first poll, with the window still at its
    // start, would pass as a finished shake.
    bool moved = false;
    int widest = 0;
    const bool done = NDTestWaitUntil(
        [&]
        {
            if (window->pos().x() != start.x())
                moved = true;
            // Sampled at each poll: from x 100, readings of 112, 92 and 100 give 12.
            widest = std::max(widest, std::abs(window->pos().x() - start.x()));
            bool running = false;
            for (auto* animation : window->findChildren<QPropertyAnimation*>())
                if (animation->targetObject() == window &&
                    animation->state() == QAbstractAnimation::Running)
                    running = true;
            return moved && !running && window->pos() == start;
        },
        timeoutMs);
    if (widestMove != nullptr)
        *widestMove = widest;
    return done;
}
