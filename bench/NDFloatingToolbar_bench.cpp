// Mouse moves delivered to a plain widget, with and without a floating toolbar that watches the
// whole application's events in existence: the price of its filter per event.
//
//   cmake --preset bench && cmake --build build/bench --target NDFloatingToolbar_bench
//   build/bench/bench/NDFloatingToolbar_bench

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <memory>

#include "NDFloatingToolbar.h"
#include "NDImage.h"
#include "RuxOs.h"

namespace
{
// Measures what an existing floating toolbar adds to the delivery of mouse moves to an unrelated
// widget. Both benchmarks go through DeliverMoves and differ just in whether the toolbar is made
// first, so the gap between their times, divided by these 10000 moves, is the price per event.
constexpr int kMoves = 10000;

void DeliverMoves(benchmark::State& state, bool withToolbar)
{
    NDImageResourceManager cache;
    NDSetCurrentImageResourceManager(&cache);
    QWidget target;
    target.resize(200, 100);
    std::unique_ptr<NDFloatingToolbar> toolbar;
    if (withToolbar)
    {
        toolbar = std::make_unique<NDFloatingToolbar>(nullptr, 716, 59, false, false);
        toolbar->AddButton(1, 1, QString(), QString(), QString());
        toolbar->AddConferenceTimeWidget();
    }
    // No button is down and the target has no mouse tracking, so Qt runs the move through the
    // application's event filters without calling the widget's own handler. sendEvent leaves
    // ownership with the caller, so one event serves every pass.
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 10), QPointF(10, 10), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    for (auto _ : state)
    {
        for (int i = 0; i < kMoves; ++i) QCoreApplication::sendEvent(&target, &move);
    }
    state.SetItemsProcessed(state.iterations() * kMoves);
    // Destroys the toolbar while the image manager is still current.
    toolbar.reset();
    NDSetCurrentImageResourceManager(nullptr);
}

void BM_MouseMovesWithoutToolbar(benchmark::State& state)
{
    DeliverMoves(state, false);
}
BENCHMARK(BM_MouseMovesWithoutToolbar)->Unit(benchmark::kMicrosecond);

void BM_MouseMovesWithToolbar(benchmark::State& state)
{
    DeliverMoves(state, true);
}
BENCHMARK(BM_MouseMovesWithToolbar)->Unit(benchmark::kMicrosecond);
}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!RuxOsInitialize())
        return 1;
    int result = 0;
    {
        QApplication application(argc, argv);
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            result = 1;
        else
            benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    // The inner block has already destroyed the application here, so the runtime outlasts it.
    RuxOsUninitialize();
    return result;
}
