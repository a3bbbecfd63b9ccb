// A full-page repaint and one scroll step of the hex view, on the largest image (16 KB) and on a
// 1 MB buffer. Both should stay well under one frame (16 ms).
#include "app/ui/hex/hex_edit.h"

#include <QApplication>
#include <QPixmap>
#include <QScrollBar>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

std::unique_ptr<kfp::ui::CHexEdit> makeView(int length)
{
    auto view = std::make_unique<kfp::ui::CHexEdit>();
    view->setOptions(true, true, false, false);
    view->setBytesPerRow(16);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31);
    view->setData(bytes);
    view->resize(900, 700);
    view->show();
    QApplication::processEvents();
    return view;
}

void fullRepaint(benchmark::State& state)
{
    auto view = makeView(static_cast<int>(state.range(0)));
    QPixmap target(view->viewport()->size());
    for (auto _ : state) {
        view->viewport()->render(&target);
        benchmark::DoNotOptimize(target);
    }
}

void scrollStep(benchmark::State& state)
{
    auto view = makeView(static_cast<int>(state.range(0)));
    QPixmap target(view->viewport()->size());
    QScrollBar* bar = view->verticalScrollBar();
    int step = 1;
    for (auto _ : state) {
        if (bar->value() + step > bar->maximum() || bar->value() + step < 0)
            step = -step;
        bar->setValue(bar->value() + step);
        view->viewport()->render(&target);
        benchmark::DoNotOptimize(target);
    }
}

} // namespace

BENCHMARK(fullRepaint)->Arg(16 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(scrollStep)->Arg(16 * 1024)->Arg(1024 * 1024)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
