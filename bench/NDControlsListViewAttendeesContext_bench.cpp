// The participants list context populating 50, 200 and 500 participants and then refreshing with
// one changed participant, beside a plain QListWidget that gets one QLabel item widget per row,
// built and sorted by the same lowercased names, then one label renewed and sorted again.
// Offscreen platform.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <memory>
#include <vector>

#include "NDAttendeesModel.h"
#include "NDControlsListView.h"
#include "NDControlsListViewAttendeesContext.h"
#include "NDImage.h"

namespace
{
std::unique_ptr<NDAttendeesModel> MakeModel(int count)
{
    auto model = std::make_unique<NDAttendeesModel>(nullptr);
    for (int i = 0; i < count; ++i)
    {
        NDAttendee participant;
        participant.SetDisplayName(
            QStringLiteral("Participant %1 %2").arg((i * 7919) % 1000).arg(i));
        participant.SetUri(QStringLiteral("sip:p%1@host.test").arg(i));
        participant.SetParticipantId(QStringLiteral("id%1").arg(i));
        participant.SetCanDoFecc(i % 2 == 0);
        model->AddAttendee(&participant);
    }
    return model;
}

// What the running program's event loop does after a population: the new widgets' polish
// requests, then the deferred deletions.
void Drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void Context(benchmark::State& state)
{
    // The rows' pictures, cached as the running program has them after their first load.
    NDImageResourceManager cache;
    NDSetCurrentImageResourceManager(&cache);
    std::vector<std::unique_ptr<NDImageResource>> pictures;
    for (const char* name : {"ic_mic", "ic_mic_mute", "ic_cam", "ic_cam_off"})
        for (const char* suffix : {"", "_hi", "_touch"})
        {
            pictures.push_back(std::make_unique<NDImageResource>());
            pictures.back()->normal = QImage(20, 20, QImage::Format_ARGB32);
            pictures.back()->normal.fill(Qt::gray);
            cache.AddImageResource(
                QStringLiteral(":/images/%1%2.png").arg(QLatin1String(name), QLatin1String(suffix)),
                pictures.back().get());
        }
    auto model = MakeModel(static_cast<int>(state.range(0)));
    NDControlsListView view(nullptr);
    auto* context = new NDControlsListViewAttendeesContext(&view);
    context->SetControlMeetingEnabled(true);
    context->SetModel(model.get());
    Drain();
    NDAttendee* changed = model->GetAttendeePointerAt(0);
    for (auto _ : state)
    {
        context->RefreshView(false);
        changed->SetCanDoFecc(!changed->CanDoFecc());
        context->RefreshView(true);
        Drain();
    }
    benchmark::DoNotOptimize(view.count());
    NDSetCurrentImageResourceManager(nullptr);
}

void PlainList(benchmark::State& state)
{
    auto model = MakeModel(static_cast<int>(state.range(0)));
    QListWidget list;
    for (auto _ : state)
    {
        list.clear();
        Drain();
        QLabel* first = nullptr;
        for (int i = 0; i < model->GetCount(); ++i)
        {
            NDAttendee* participant = model->GetAttendeePointerAt(i);
            auto* item = new QListWidgetItem(participant->GetDisplayName().toLower());
            item->setSizeHint(QSize(20, 40));
            list.addItem(item);
            auto* label = new QLabel(participant->GetDisplayName());
            list.setItemWidget(item, label);
            if (first == nullptr)
                first = label;
        }
        list.sortItems(Qt::AscendingOrder);
        first->setText(first->text() + QLatin1Char(' '));
        list.sortItems(Qt::AscendingOrder);
        Drain();
    }
    benchmark::DoNotOptimize(list.count());
}
}  // namespace

BENCHMARK(Context)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainList)->Arg(50)->Arg(200)->Arg(500)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
