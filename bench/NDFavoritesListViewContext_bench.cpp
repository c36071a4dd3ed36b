// Full populations of the favourites list context (1,000 favourites of members and their rooms;
// a 500-row search result with add buttons) beside a plain QListWidget that gets one QLabel item
// widget per row, built and sorted by the same keys. Offscreen platform.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <memory>

#include "NDContact.h"
#include "NDContactsModel.h"
#include "NDControlsListView.h"
#include "NDFavoritesListViewContext.h"
#include "NDImage.h"

namespace
{
// Times full populations of the favourites context against a hand-built QListWidget fed from the
// same generated contacts. A MakeModel call fills one model per benchmark, outside the timed loop;
// Context then repeats RefreshView(false) on one view, while PlainList clears, refills and sorts
// its list. Both call Drain inside the loop, so the cost of destroying old widgets is part of each
// pass. The wrappers at the end only fix mode and size: 1000 favourites give 1000 * 6 / 10 = 600
// members and 400 rooms, whereas a search model holds members alone.
std::unique_ptr<NDContactsModel> MakeModel(ContactsModelMode mode, int count)
{
    auto model = std::make_unique<NDContactsModel>(nullptr, mode);
    const int members = mode == ND_CONTACTS_MODEL_FAVORITES ? count * 6 / 10 : count;
    for (int i = 0; i < count; ++i)
    {
        NDContact contact;
        const bool room = i >= members;
        const QString id = QStringLiteral("%1-%2").arg(room ? "room" : "member").arg(i);
        contact.SetEntityType(room ? ND_ENTITY_TYPE_ROOM : ND_ENTITY_TYPE_MEMBER);
        contact.SetEntityID(id);
        // Rooms belong to members that are favourites too.
        contact.SetOwnerID(room ? QStringLiteral("member-%1").arg(i % members) : id);
        contact.SetDisplayName(QStringLiteral("Contact %1 %2").arg((i * 7919) % 1000).arg(i));
        contact.SetFavorite(1);
        contact.SetIsInMyContacts(mode == ND_CONTACTS_MODEL_FAVORITES);
        contact.SetMemberStatus(1 + i % 3);
        contact.SetMemberMode(1);
        contact.SetRoomStatus(1 + i % 4);
        contact.UpdateStatusPresentation();
        model->AddContact(&contact);
    }
    return model;
}

// Deferred deletions normally wait for an event loop, and none runs during these benchmarks.
// Without this call, widgets given to deleteLater would pile up from pass to pass.
void Drain()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Context(benchmark::State& state, ContactsModelMode mode, int count)
{
    // The add button's pictures, cached as the running program has them after their first load.
    NDImageResourceManager cache;
    // The manager is installed before the view is built and taken out again at the end, because it
    // lives on this stack frame and must not stay current after the function returns.
    NDSetCurrentImageResourceManager(&cache);
    NDImageResource addPictures[2];
    const char* paths[2] = {":/images/FavoritesWindow/add_fav.png",
                            ":/images/FavoritesWindow/add_fav_pressed.png"};
    for (int i = 0; i < 2; ++i)
    {
        addPictures[i].normal = QImage(19, 19, QImage::Format_ARGB32);
        addPictures[i].normal.fill(Qt::yellow);
        cache.AddImageResource(QString::fromLatin1(paths[i]), &addPictures[i]);
    }
    auto model = MakeModel(mode, count);
    NDControlsListView view(nullptr);
    auto* context = new NDFavoritesListViewContext(&view, false);
    context->SetModel(model.get());
    // Clears what SetModel left behind, so the first timed pass does not pay for the set-up.
    Drain();
    for (auto _ : state)
    {
        context->RefreshView(false);
        Drain();
    }
    benchmark::DoNotOptimize(view.count());
    NDSetCurrentImageResourceManager(nullptr);
}

void PlainList(benchmark::State& state, ContactsModelMode mode, int count)
{
    auto model = MakeModel(mode, count);
    QListWidget list;
    for (auto _ : state)
    {
        // Empties the previous pass's rows inside the timing; on the first pass there is nothing
        // to remove.
        list.clear();
        Drain();
        for (int i = 0; i < model->GetCount(); ++i)
        {
            NDContact* contact = model->GetContactAt(i);
            auto* item = new QListWidgetItem(contact->GetSortKey(true));
            item->setSizeHint(QSize(20, 31));
            // The item has to be in the list before setItemWidget, which finds the row through the
            // item.
            list.addItem(item);
            list.setItemWidget(item, new QLabel(contact->GetDisplayName()));
        }
        // One sort after all rows are appended; the labels follow their items to the new rows.
        list.sortItems(Qt::AscendingOrder);
    }
    benchmark::DoNotOptimize(list.count());
}

void BM_ContextFavorites1000(benchmark::State& state)
{
    Context(state, ND_CONTACTS_MODEL_FAVORITES, 1000);
}
void BM_PlainListFavorites1000(benchmark::State& state)
{
    PlainList(state, ND_CONTACTS_MODEL_FAVORITES, 1000);
}
void BM_ContextSearch500(benchmark::State& state)
{
    Context(state, ND_CONTACTS_MODEL_SEARCH, 500);
}
void BM_PlainListSearch500(benchmark::State& state)
{
    PlainList(state, ND_CONTACTS_MODEL_SEARCH, 500);
}
}  // namespace

BENCHMARK(BM_ContextFavorites1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainListFavorites1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContextSearch500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainListSearch500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Must precede QApplication, which picks its platform when constructed; the final 1 overrides
    // a value already in the environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
