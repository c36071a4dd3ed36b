// Contacts crossing threads: a worker fills contacts the way the client bridge does and hands
// copies to the GUI thread through a queued signal while both sides keep changing their own
// objects. Meant for the thread sanitizer: copies must share no mutable state.

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QtTest/QTest>
#include <algorithm>
#include <vector>

#include "NDContact.h"
#include "NDContactTestSupport.h"

namespace
{
constexpr int kContacts = 1000;

class ContactSender : public QObject
{
    Q_OBJECT

signals:
    void ContactReady(NDContact contact);
};

TEST(NDContactThreads, CopiesHandedToTheGuiThreadShareNothing)
{
    NDTestContactCatalogue catalogue;
    ASSERT_TRUE(catalogue.Loaded());
    ContactSender sender;
    std::vector<NDContact> received;
    QObject receiver;
    QObject::connect(
        &sender, &ContactSender::ContactReady, &receiver,
        [&](NDContact contact)
        {
            received.push_back(contact);
            // The GUI side changes and sorts its copies while the worker goes on with its own.
            received.back().SetDisplayName(contact.GetDisplayName() + " (seen)");
            received.back().SetStatusText(contact.GetStatusText() + "!");
            if (received.size() % 100 == 0)
                std::sort(received.begin(), received.end());
        },
        Qt::QueuedConnection);

    std::vector<NDContact> kept;
    QThread* worker = QThread::create(
        [&]
        {
            std::vector<NDPendingRoomLocks*> pending;
            for (int i = 0; i < kContacts; ++i)
            {
                if (i % 7 == 0)
                    pending.push_back(
                        new NDPendingRoomLocks{QStringLiteral("room-%1").arg(i % 5), true, 3});
                NDContact c;
                c.SetEntityID(QStringLiteral("room-%1").arg(i % 5));
                c.SetDisplayName(QStringLiteral("Contact %1").arg(i));
                c.SetEntityType(i % 2 ? ND_ENTITY_TYPE_ROOM : ND_ENTITY_TYPE_MEMBER);
                c.SetMemberStatus(1 + i % 4);
                c.SetMemberMode(1);
                c.SetRoomStatus(1 + i % 3);
                c.SetFavorite(i % 3 == 0);
                c.SetPendingRoomLocks(&pending);
                c.UpdateStatusPresentation();
                c.SetDefaultRoomIfItIs();
                (void)c.GetSortKey(true);
                emit sender.ContactReady(c);
                kept.push_back(c);
                // The worker's own object changes after the copy has left.
                c.SetDisplayName(QStringLiteral("changed %1").arg(i));
                c.SetStatusText(c.GetStatusText() + "?");
                kept.back().SetEmailAddress(QStringLiteral("c%1@a.test").arg(i));
            }
            for (NDPendingRoomLocks* record : pending) delete record;
        });
    worker->start();
    const bool all = QTest::qWaitFor([&] { return received.size() == kContacts; }, 60000);
    ASSERT_TRUE(worker->wait(60000));
    delete worker;
    ASSERT_TRUE(all);
    std::sort(received.begin(), received.end());
    EXPECT_TRUE(std::is_sorted(received.begin(), received.end()));
    for (const NDContact& c : received)
    {
        EXPECT_TRUE(c.GetDisplayName().endsWith(" (seen)"));
        EXPECT_TRUE(c.GetEmailAddress().isEmpty());
        EXPECT_TRUE(c.GetStatusText().endsWith("!"));
    }
    ASSERT_EQ(static_cast<size_t>(kContacts), kept.size());
    EXPECT_EQ("Contact 0", kept[0].GetDisplayName());
    EXPECT_EQ("Available", kept[0].GetStatusText());
}
}  // namespace

#include "NDContactThreads_test.moc"
