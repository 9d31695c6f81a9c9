// Frame cost of a 1920×1080 stage painted as the window host paints it: what changed since the last
// frame (Stage::takeChanges), over the picture kept from before.
//  - BM_ChatStorm/N/short/layer: N glowing chat lines in flight over a full-size picture, each moved
//    3 px a frame; texts cut by their 400-pixel box (0) or short ones of about 200 pixels (1); painted
//    one by one on the stage (0) or composed in one TextLayer as the player holds them (1).
//  - BM_ChatStormMemory/N/short: resident memory above that before the screen was made, with N lines
//    in flight (peak_MB) and once they have all gone (after_MB), in the layer as the player holds them.
//  - BM_StillStage: the same screen with nothing moving.
//  - BM_Spinner: only a small clip turning (the wait for a publisher).
#include "display/Bitmap.h"
#include "display/Clip.h"
#include "display/FreedMemory.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/TextLayer.h"
#include "display/TextLine.h"

#include <QPainter>

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

using namespace display;

constexpr QSize StageSize(1920, 1080);

struct Screen {
    enum class Lines { Long, Short };

    enum class Painting { OneByOne, AsOneLayer };

    explicit Screen(int lineCount, Lines texts = Lines::Long, Painting painting = Painting::OneByOne)
        : kind(texts)
    {
        stage.addNew<Bitmap>("picture", std::make_shared<PixelImage>(1920, 1080, 0xff204060), Smoothing::On);
        if (painting == Painting::AsOneLayer)
            holder = stage.addNew<TextLayer>("chat");
        addLines(lineCount);
        spinner = stage.addNew<Clip>("spinner");
        spinner->setPosition(940, 520);
        for (int i = 0; i < 8; ++i) {
            auto* blade = spinner->addFrame().addNew<Shape>("blade");
            blade->graphics().beginFill(Qt::white);
            blade->graphics().drawRoundRect(std::cos(i * 0.785) * 20, std::sin(i * 0.785) * 20, 8, 8, 4, 4);
        }
        paint();
    }
    void addLines(int count)
    {
        // Long: cut by the 400-pixel box; short: a name and a word, about 200 pixels.
        const char* pattern = kind == Lines::Long ? "用户%1：这是一条弹幕 comment %2" : "User-%1：你好 %2";
        const GlowFilter outline {Qt::black, 1.0, 2, 2, 10, 1};
        std::mt19937 random(1);
        for (int i = 0; i < count; ++i) {
            auto* line = holder->addNew<TextLine>(QString("line%1").arg(i));
            line->setHtmlText(
                QString("<font color='#ffffff' face='Microsoft YaHei,微软雅黑,SimHei' size='24'>%1</font>")
                    .arg(TextLine::escapeHtml(QString::fromUtf8(pattern).arg(100000 + i).arg(i % 100))));
            line->setBoxWidth(400);
            line->setFilters({outline});
            line->setPosition(qreal(random() % 2400) - 400, qreal(random() % 1040));
            lines.push_back(line);
        }
    }
    void fly()
    {
        for (TextLine* line : lines)
            line->setX(line->x() < -400 ? 1920 : line->x() - 3);
    }
    void paint()
    {
        const QRegion changes = stage.takeChanges();
        QPainter painter(&picture);
        stage.render(painter, changes);
    }

    Lines kind;
    Stage stage {StageSize};
    Container* holder = &stage;
    std::vector<TextLine*> lines;
    Clip* spinner;
    QImage picture {StageSize, QImage::Format_ARGB32_Premultiplied};
};

void BM_ChatStorm(benchmark::State& state)
{
    Screen screen(int(state.range(0)), state.range(1) ? Screen::Lines::Short : Screen::Lines::Long,
        state.range(2) ? Screen::Painting::AsOneLayer : Screen::Painting::OneByOne);
    for (auto _ : state) {
        screen.fly();
        screen.stage.advanceFrames(1);
        screen.paint();
        benchmark::DoNotOptimize(screen.picture.constBits());
    }
}
BENCHMARK(BM_ChatStorm)->ArgsProduct({{500, 2000, 5000}, {0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

double residentMB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024 * 1024);
}

void BM_ChatStormMemory(benchmark::State& state)
{
    for (auto _ : state) {
        Screen screen(
            0, state.range(1) ? Screen::Lines::Short : Screen::Lines::Long, Screen::Painting::AsOneLayer);
        const double idle = residentMB();
        screen.addLines(int(state.range(0)));
        for (int frame = 0; frame < 3; ++frame) {
            screen.fly();
            screen.paint();
        }
        state.counters["peak_MB"] = residentMB() - idle;
        // As the player does once its last line has gone.
        screen.holder->removeChildren();
        screen.lines.clear();
        screen.paint();
        returnFreedMemory();
        state.counters["after_MB"] = residentMB() - idle;
    }
}
BENCHMARK(BM_ChatStormMemory)->ArgsProduct({{5000}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_StillStage(benchmark::State& state)
{
    Screen screen(200);
    for (auto _ : state) {
        screen.stage.advanceFrames(1);
        screen.paint();
    }
}
BENCHMARK(BM_StillStage)->Unit(benchmark::kMicrosecond);

void BM_Spinner(benchmark::State& state)
{
    Screen screen(0);
    screen.spinner->play();
    for (auto _ : state) {
        screen.stage.advanceFrames(1);
        screen.paint();
    }
}
BENCHMARK(BM_Spinner)->Unit(benchmark::kMicrosecond);

} // namespace
