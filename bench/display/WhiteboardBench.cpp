// Cost of one whiteboard "move" on a 1920×1080 drawing layer, by the length of the stroke so far: the
// incremental Stroke against stamping the whole stroke again (what a move cost before).
#include "display/Graphics.h"
#include "display/PixelImage.h"
#include "display/Stroke.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

namespace {

using namespace display;

// A drag across the layer: small steps along a wandering curve, as a hand draws.
std::vector<QPointF> drag(int count)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const qreal t = i * 0.004;
        points.push_back({960 + 800 * std::sin(t * 1.3) * std::cos(t * 0.21), 540 + 450 * std::sin(t * 2.1)});
    }
    return points;
}

// Scribbling over one spot: every segment lands where many earlier ones lie.
std::vector<QPointF> scribble(int count)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        points.push_back({500 + 60 * std::sin(i * 0.37), 400 + 60 * std::cos(i * 0.23)});
    return points;
}

// Ten rows of 1,000 one-pixel steps, back and forth down the layer: the hostile room's stroke.
std::vector<QPointF> rows(int count)
{
    std::vector<QPointF> points;
    points.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const int row = i / 1000 % 10;
        const int along = i % 1000;
        points.push_back({row % 2 ? 1140.0 - along : 140.0 + along, 120.0 + 50 * row});
    }
    return points;
}

// The points as several senders interleave them: each displaced by up to 20 places either way.
std::vector<QPointF> shuffled(const std::vector<QPointF>& points)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> displacement(-20, 20);
    std::vector<double> key(points.size());
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = double(i) + displacement(random);
    std::vector<std::size_t> order(points.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(
        order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key[a] < key[b]; });
    std::vector<QPointF> result;
    result.reserve(points.size());
    for (std::size_t i : order)
        result.push_back(points[i]);
    return result;
}

std::vector<QPointF> pointsOf(int shape, int count)
{
    switch (shape) {
    case 1:
        return scribble(count);
    case 2:
        return rows(count);
    default:
        return drag(count);
    }
}

void BM_StrokeMove(benchmark::State& state)
{
    const int length = int(state.range(0));
    std::vector<QPointF> points = pointsOf(int(state.range(1)), length + 200000);
    if (state.range(2))
        points = shuffled(points);
    PixelImage layer(1920, 1080);
    Stroke stroke({6, Qt::red}, BlendMode::Paint, points[0]);
    for (int i = 1; i < length; ++i)
        stroke.lineTo(layer, points[std::size_t(i)]);
    std::size_t next = std::size_t(length);
    for (auto _ : state)
        stroke.lineTo(layer, points[next++ % points.size()]);
}
// Second argument: 0 a drag across the layer, 1 scribbling over one spot, 2 rows of one-pixel steps.
// Third: 0 the points in order, 1 each displaced by up to 20 places (several senders interleaved).
BENCHMARK(BM_StrokeMove)->ArgsProduct({{100, 1000, 10000}, {0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);

void BM_RestampWholeStroke(benchmark::State& state)
{
    const int length = int(state.range(0));
    const std::vector<QPointF> points = drag(length + 1000);
    PixelImage layer(1920, 1080);
    Graphics path;
    path.lineStyle(6, Qt::red, 1, LineCaps::Round, LineJoints::Round);
    path.moveTo(points[0].x(), points[0].y());
    for (int i = 1; i < length; ++i)
        path.lineTo(points[std::size_t(i)].x(), points[std::size_t(i)].y());
    std::size_t next = std::size_t(length);
    for (auto _ : state) {
        const QPointF& to = points[next++ % points.size()];
        path.lineTo(to.x(), to.y());
        layer.stamp(path, BlendMode::Paint);
    }
}
BENCHMARK(BM_RestampWholeStroke)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(30);

} // namespace
