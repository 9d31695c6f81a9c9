// Frame time of a full player screen: a 1920×1080 stage with a full-size picture, 200 glowing bullet
// comment lines in flight and a controller bar drawn in code. Each frame moves the lines (as their
// timers do) and paints the whole stage into a reused 1080p image, as the window host does.
//
// Run in a release build, pinned to one core:  taskset -c 0 build/<rel>/bench/display/display_bench
#include "display/Bitmap.h"
#include "display/Button.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/TextLine.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace display;

// The poster, the stage and the target image all take this size, so the opaque poster covers every
// target pixel and nothing has to clear the last frame.
constexpr QSize StageSize(1920, 1080);

std::shared_ptr<PixelImage> picture()
{
    // The pixels start out undefined; the gradient rectangle below fills every one of them.
    QImage image(StageSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, StageSize.width(), StageSize.height());
    gradient.setColorAt(0, QColor(20, 40, 90));
    gradient.setColorAt(1, QColor(120, 60, 30));
    painter.fillRect(image.rect(), gradient);
    // Painting must end before the image is passed on, as copying a QImage with an active painter
    // makes a deep copy instead of sharing the pixels.
    painter.end();
    return std::make_shared<PixelImage>(image);
}

// The bar's origin is the middle of the stage's bottom edge, (960, 1080), so its parts have
// negative y. The background at (-940, -48), 1880 by 44, lands on x 20 to 1900 and y 1032 to 1076.
void addControllerBar(Stage& stage)
{
    auto* bar = stage.addNew<Container>("controller_mc");
    bar->setPosition(StageSize.width() / 2.0, StageSize.height());
    auto* back = bar->addNew<Shape>("back_mc");
    QLinearGradient shade(0, -48, 0, 0);
    shade.setColorAt(0, QColor(40, 40, 40, 230));
    shade.setColorAt(1, QColor(10, 10, 10, 230));
    back->graphics().beginGradientFill(shade);
    back->graphics().drawRoundRect(-940, -48, 1880, 44, 12, 12);

    auto* play = bar->addNew<Button>("play_mc");
    play->setPosition(-910, -26);
    auto* icon = play->addNew<Clip>("icon_mc");
    auto& off = icon->addFrame();
    off.addNew<Shape>("tri")->graphics().beginFill(Qt::white);
    // The cast is unchecked and relies on the line above having added "tri" as a Shape.
    static_cast<Shape*>(off.child("tri"))->graphics().drawPolygon(QPolygonF({{-6, -8}, {8, 0}, {-6, 8}}));
    auto& on = icon->addFrame();
    auto* bars = on.addNew<Shape>("bars");
    bars->graphics().beginFill(Qt::white);
    bars->graphics().drawRect(-6, -8, 4, 16);
    bars->graphics().drawRect(2, -8, 4, 16);
    auto* area = play->addNew<Shape>("hitArea_mc");
    area->graphics().beginFill(Qt::black);
    area->graphics().drawRect(-16, -16, 32, 32);
    icon->gotoAndStop(2);

    auto* track = bar->addNew<Shape>("track_mc");
    track->graphics().beginFill(QColor(90, 90, 90));
    track->graphics().drawRoundRect(-860, -30, 1500, 8, 8, 8);
    auto* stream = bar->addNew<Shape>("stream_mc");
    stream->graphics().beginFill(QColor(150, 150, 150));
    stream->graphics().drawRoundRect(-860, -30, 1500, 8, 8, 8);
    stream->setScaleX(0.7);
    auto* progress = bar->addNew<Shape>("progress_mc");
    progress->graphics().beginFill(QColor(230, 80, 40));
    progress->graphics().drawRoundRect(-860, -30, 600, 8, 8, 8);
    auto* marker = bar->addNew<Shape>("progressMarker_mc");
    marker->graphics().lineStyle(2, Qt::white);
    marker->graphics().beginFill(QColor(230, 80, 40));
    // Centred on the end of the progress strip: x is -860 + 600 = -260, and y is -30 + 8 / 2 =
    // -26.
    marker->graphics().drawCircle(-260, -26, 9);

    for (const char* name : {"time_txt", "duration_txt"}) {
        auto* text = bar->addNew<TextLine>(name);
        text->setDefaultFormat({{"DejaVu Sans"}, 14, false, Qt::white});
        text->setText("12:34");
        // The first letter tells the two names apart: time_txt goes to 660, duration_txt to 720.
        text->setPosition(name[0] == 't' ? 660 : 720, -34);
    }
    auto* volume = bar->addNew<Container>("volume_mc");
    volume->setPosition(800, -26);
    auto* volumeTrack = volume->addNew<Shape>("track_mc");
    volumeTrack->graphics().beginFill(QColor(120, 120, 120));
    volumeTrack->graphics().drawRect(0, -3, 100, 6);
    auto* volumeMarker = volume->addNew<Shape>("marker_mc");
    volumeMarker->graphics().beginFill(Qt::white);
    // Six pixels wide from 94, so it ends flush with the 100-pixel track.
    volumeMarker->graphics().drawRoundRect(94, -8, 6, 16, 3, 3);
}

// Adds the lines as children of the stage and returns plain pointers to them for the caller to
// move; they own nothing.
std::vector<TextLine*> addComments(Stage& stage, int count)
{
    const GlowFilter outline {Qt::black, 1.0, 2, 2, 10, 1};
    const char* colours[] = {"#ffffff", "#ffff00", "#00ffff", "#ff99cc", "#99ff66"};
    std::vector<TextLine*> lines;
    for (int i = 0; i < count; ++i) {
        auto* line = stage.addNew<TextLine>(QString("line%1").arg(i));
        // The numbers make each line's text different. Escaping comes after they are filled in and
        // before the font tag is added, so that "<7> & more" shows as text and is not read as
        // markup.
        const QString text = TextLine::escapeHtml(
            QString::fromUtf8("用户%1：这是一条弹幕 comment <%2> & more").arg(100000 + i).arg(i));
        // Both values go in through one arg call, so a percent sign in the text could not be taken
        // for a placeholder.
        line->setHtmlText(
            QString("<font color='%1' face='Microsoft YaHei,微软雅黑,SimHei,NSimSun' size='24'>%2</font>")
                .arg(colours[i % 5], text));
        line->setBoxWidth(400);
        line->setFilters({outline});
        line->setPosition((i * 97) % StageSize.width(), 20 + (i * 37) % 900);
        lines.push_back(line);
    }
    return lines;
}

struct Scene {
    Scene()
    {
        stage.addNew<Bitmap>("poster", picture(), Smoothing::On);
        lines = addComments(stage, 200);
        addControllerBar(stage);
    }
    void fly()
    {
        for (TextLine* line : lines) {
            line->setX(line->x() - 3);
            if (line->x() < -line->textWidth())
                line->setX(StageSize.width());
        }
    }
    Stage stage {StageSize};
    std::vector<TextLine*> lines;
    QImage target {StageSize, QImage::Format_ARGB32_Premultiplied};
};

// Renders without a change region, so the whole stage is painted. The painter ends on return,
// before the caller reads the pixels.
void renderFrame(Scene& scene)
{
    QPainter painter(&scene.target);
    scene.stage.render(painter);
}

void BM_FullScreenFrame(benchmark::State& state)
{
    Scene scene;
    renderFrame(scene); // lays out and caches every line
    for (auto _ : state) {
        scene.fly();
        renderFrame(scene);
        benchmark::DoNotOptimize(scene.target.constBits());
    }
}
// Each repetition calls the function again and so builds a new scene; only the statistics over the
// seven are printed.
BENCHMARK(BM_FullScreenFrame)->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);

// The cost a frame would have if nothing were cached: 200 lines laid out and glowed afresh.
void BM_FirstFrameOfNewLines(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that building and destroying the scene both fall in the paused
        // stretches, leaving only the first render timed.
        auto scene = std::make_unique<Scene>();
        state.ResumeTiming();
        renderFrame(*scene);
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
}
// A fixed count, because the library would otherwise add iterations until enough timed work had
// built up, each with its untimed scene building on top.
BENCHMARK(BM_FirstFrameOfNewLines)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, which picks its platform when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes Qt's own options out of argv before the benchmark library parses the rest, and has to
    // outlive the benchmarks, whose text needs Qt's fonts.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
